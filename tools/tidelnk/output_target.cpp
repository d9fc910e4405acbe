#include "output_target.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "local_files.h"
#include "outside_text.h"
#include "platform/retry.h"
#include "tool.h"

namespace tidelnk::cli {
namespace fs = std::filesystem;
namespace {

constexpr int MaxLinks = 40;
// Room in a file name for the temporary file's prefix and suffix.
constexpr size_t MaxStemInTemporaryName = 200;
constexpr const char* TemporaryMark = ".tidelnk-incomplete-";

[[noreturn]] void Refuse(const std::string& sentence) { throw CommandFailure(ExitLocalFile, sentence); }

// The descriptor that `path` names itself: "-" and /dev/stdout are standard output.
std::optional<int> NamedDescriptor(const std::string& path) {
  if (path == "-" || path == "/dev/stdout") return STDOUT_FILENO;
  if (path == "/dev/stderr") return STDERR_FILENO;
  const std::string normal = fs::path(path).lexically_normal().string();
  for (const std::string& prefix : {std::string("/dev/fd/"), std::string("/proc/self/fd/"),
                                    "/proc/" + std::to_string(::getpid()) + "/fd/"}) {
    if (normal.rfind(prefix, 0) != 0) continue;
    const std::string digits = normal.substr(prefix.size());
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) break;
    return std::stoi(digits);
  }
  return std::nullopt;
}

std::string RandomSuffix() {
  static constexpr char Letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[8] = {};
  if (::getentropy(bytes, sizeof bytes) != 0) {
    for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(::getpid() * 31 + i * 7 + ::time(nullptr));
  }
  std::string suffix;
  for (const unsigned char byte : bytes) suffix += Letters[byte % (sizeof Letters - 1)];
  return suffix;
}

}  // namespace

OutputTarget::OutputTarget(const std::string& destination) : shown_(destination) { Resolve(destination); }

std::unique_ptr<OutputTarget> OutputTarget::InFolder(const std::string& folder, const std::string& name) {
  if (const std::string problem = LocalNameProblem(name); !problem.empty()) {
    throw CommandFailure(ExitUsage, "The file cannot be written under its own name: " + problem +
                                        "; give the file to write with -o PATH.");
  }
  const bool current = folder == ".";
  const std::string where = current ? std::string("this folder") : folder;
  std::unique_ptr<OutputTarget> target(new OutputTarget);
  target->shown_ = current ? name : (fs::path(folder) / name).string();
  target->folder_fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (target->folder_fd_ < 0) {
    Refuse("Cannot work in " + (current ? std::string("the current folder") : folder) + ": " + std::strerror(errno) +
           ".");
  }
  std::error_code error;
  target->folder_ = fs::absolute(folder, error).lexically_normal().string();
  if (error) Refuse("Cannot work in " + where + ": " + error.message() + ".");
  target->leaf_ = name;
  struct stat info {};
  if (::fstatat(target->folder_fd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) target->Fail(errno);
  } else if (S_ISLNK(info.st_mode)) {
    Refuse(name + " in " + where + " is a symbolic link, which a name from a backup file does not follow: give the "
           "file to write with -o PATH.");
  } else if (S_ISDIR(info.st_mode)) {
    Refuse(target->shown_ + " is a folder: give the file to write with -o PATH.");
  } else if (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode)) {
    target->OpenDirect(::openat(target->folder_fd_, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    return target;
  } else if (!S_ISREG(info.st_mode)) {
    Refuse(target->shown_ + " is not a regular file: give the file to write with -o PATH.");
  } else {
    target->exists_ = true;
    target->existing_ = info;
  }
  target->MakeTemporary();
  return target;
}

void OutputTarget::Resolve(const std::string& destination) {
  std::string path = destination;
  for (int links = 0;; ++links) {
    if (links > MaxLinks) Fail(ELOOP);
    if (const auto fd = NamedDescriptor(path)) return OpenDirect(::fcntl(*fd, F_DUPFD_CLOEXEC, 3));
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
      if (errno != ENOENT && errno != ENOTDIR) Fail(errno);
      break;  // a new file
    }
    if (S_ISLNK(info.st_mode)) {
      std::vector<char> target(PATH_MAX + 1);
      const ssize_t length = ::readlink(path.c_str(), target.data(), target.size() - 1);
      if (length < 0) Fail(errno);
      const fs::path next(std::string(target.data(), static_cast<size_t>(length)));
      path = next.is_absolute() ? next.string() : (fs::path(path).parent_path() / next).string();
      continue;
    }
    if (S_ISDIR(info.st_mode)) Refuse(destination + " is a folder: give the name of a file to write.");
    if (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode)) {
      return OpenDirect(::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
    }
    if (!S_ISREG(info.st_mode)) {
      Refuse(destination + " is not a regular file, a FIFO or a character device: give the name of a file to write.");
    }
    exists_ = true;
    existing_ = info;
    break;
  }
  const fs::path resolved(path);
  leaf_ = resolved.filename().string();
  if (leaf_.empty() || leaf_ == "." || leaf_ == "..") Refuse(destination + " is a folder: give the name of a file to write.");
  const fs::path folder = resolved.has_parent_path() ? resolved.parent_path() : fs::path(".");
  folder_fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd_ < 0) {
    Refuse("Cannot create a file in " + folder.string() + ": " + std::strerror(errno) +
           "; choose another place or free some room.");
  }
  std::error_code error;
  folder_ = fs::absolute(folder, error).lexically_normal().string();
  MakeTemporary();
}

void OutputTarget::OpenDirect(int fd) {
  if (fd < 0) Fail(errno);
  direct_fd_ = fd;
}

void OutputTarget::MakeTemporary() {
  const std::string stem = "." + leaf_.substr(0, MaxStemInTemporaryName) + TemporaryMark;
  for (int tries = 0; temporary_fd_ < 0; ++tries) {
    temporary_ = stem + RandomSuffix();
    temporary_fd_ = ::openat(folder_fd_, temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (temporary_fd_ >= 0) break;
    if (errno != EEXIST || tries >= 100) {
      const int error = errno;
      temporary_.clear();
      Refuse("Cannot create a file in " + folder_ + ": " + std::strerror(error) + "; choose another place or free some room.");
    }
  }
  temporary_path_ = (fs::path(folder_) / temporary_).string();
  removal_ = std::make_unique<RemovalOnForcedEnd>(temporary_path_.c_str());
  if (!exists_) return;  // a new file has the mode the umask gives
  // The file that replaces another keeps its owner and group where this user may set them
  // (the group alone else), and its mode.
  if (::fchown(temporary_fd_, existing_.st_uid, existing_.st_gid) != 0) {
    (void)!::fchown(temporary_fd_, static_cast<uid_t>(-1), existing_.st_gid);
  }
  (void)::fchmod(temporary_fd_, existing_.st_mode & 01777);
}

OutputTarget::~OutputTarget() {
  if (temporary_fd_ >= 0) ::close(temporary_fd_);
  if (!committed_ && !temporary_.empty()) (void)::unlinkat(folder_fd_, temporary_.c_str(), 0);
  if (folder_fd_ >= 0) ::close(folder_fd_);
  if (direct_fd_ >= 0) ::close(direct_fd_);
}

void OutputTarget::Fail(int error) const {
  const std::string where = shown_ == "-" ? std::string("standard output") : shown_;
  Refuse("Cannot write " + where + ": " + std::strerror(error) + ".");
}

const std::string& OutputTarget::path() {
  if (!direct()) return temporary_path_;
  if (!scratch_) scratch_ = std::make_unique<Scratch>(Scratch::Kind::File, "tidelnk-output");
  return scratch_->path();
}

void OutputTarget::Write(const void* bytes, size_t count) {
  const int fd = direct() ? direct_fd_ : temporary_fd_;
  const auto* from = static_cast<const uint8_t*>(bytes);
  while (count > 0) {
    const ssize_t n = platform::RetryInterrupted([&] { return ::write(fd, from, count); });
    if (n <= 0) Fail(n < 0 ? errno : ENOSPC);
    from += n;
    count -= static_cast<size_t>(n);
  }
}

void OutputTarget::Commit() {
  if (direct()) {
    if (scratch_) {
      const LocalFile made(scratch_->path());
      std::vector<uint8_t> piece(65536);
      for (uint64_t at = 0; at < made.size();) {
        const size_t got = made.ReadAt(at, piece.data(), piece.size());
        if (got == 0) break;
        Write(piece.data(), got);
        at += got;
      }
    }
    committed_ = true;
    return;
  }
  if (::fsync(temporary_fd_) != 0 && errno != EINVAL) Fail(errno);
  const int closed = ::close(temporary_fd_);
  temporary_fd_ = -1;
  if (closed != 0) Fail(errno);
  if (::renameat(folder_fd_, temporary_.c_str(), folder_fd_, leaf_.c_str()) != 0) Fail(errno);
  committed_ = true;
  removal_.reset();
  (void)::fsync(folder_fd_);
}

std::string NotKept(const OutputTarget& target) {
  if (target.direct()) return "what arrived was not passed on to " + target.shown() + ".";
  std::error_code error;
  return fs::exists(target.shown(), error) ? target.shown() + " was left as it was."
                                           : "Nothing was written to " + target.shown() + ".";
}

void WriteWholeFile(const std::string& destination, const std::string& bytes) {
  OutputTarget target(destination);
  target.Write(bytes.data(), bytes.size());
  target.Commit();
}

}  // namespace tidelnk::cli
