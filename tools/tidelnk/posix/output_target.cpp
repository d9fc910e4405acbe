#include "output_target.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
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

// How often a FIFO without a reader is tried again, and a signal looked for meanwhile.
constexpr int ReaderWaitMs = 50;

[[noreturn]] void Refuse(const std::string& sentence) { throw CommandFailure(ExitLocalFile, sentence); }

// A descriptor closed when this goes.
struct OwnedDescriptor {
  int fd;
  ~OwnedDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// The path that names what `fd` is open on, whatever became of its own path.
std::string DescriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Where what `fd` is open on lies, as the kernel found it: a path with no link in it.
// Empty when it cannot be told.
std::string RealPath(int fd) {
  std::vector<char> path(PATH_MAX + 1);
  const ssize_t length = ::readlink(DescriptorPath(fd).c_str(), path.data(), path.size() - 1);
  return length < 0 ? std::string() : std::string(path.data(), static_cast<size_t>(length));
}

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

// "a FIFO", "a character device": what a name from outside must not be.
std::string KindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// Opens the FIFO or device that `found` (O_PATH) holds for writing.  A FIFO without a
// reader is tried again in short steps, so that the first signal ends the wait.  -1 with
// errno when it cannot be opened.
int OpenToWrite(int found, bool fifo) {
  const std::string again = DescriptorPath(found);
  for (;;) {
    const int fd = ::open(again.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      const int flags = ::fcntl(fd, F_GETFL);
      if (flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) return fd;
      const int error = errno;
      ::close(fd);
      errno = error;
      return -1;
    }
    if (errno != EINTR && !(fifo && errno == ENXIO)) return -1;
    if (const int signal_number = SignalReceived()) throw CommandFailure(128 + signal_number, "Cancelled.");
    (void)::poll(nullptr, 0, ReaderWaitMs);
  }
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

OutputFolder::OutputFolder(const std::string& given) : given_(given) {
  const std::string path = given.empty() ? "." : given;
  // As rsync does, the last part of the path is made; the folders above it must be there.
  if (!given.empty() && ::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
    Refuse("Cannot make the folder " + given + ": " + std::strerror(errno) + ".");
  }
  fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0 && errno == ENOTDIR) Refuse(given + " is not a folder: give a folder with -C.");
  if (fd_ >= 0) real_path_ = RealPath(fd_);
  if (real_path_.empty()) Refuse("Cannot write into " + Where() + ": " + std::strerror(errno) + ".");
}

OutputFolder::~OutputFolder() {
  if (fd_ >= 0) ::close(fd_);
}

std::string OutputFolder::Shown(const std::string& name) const {
  return given_.empty() ? name : (fs::path(given_) / name).string();
}

void OutputTarget::OpenInFolder(const OutputFolder& folder, const std::string& name) {
  if (const std::string problem = LocalNameProblem(name); !problem.empty()) {
    throw CommandFailure(ExitUsage, "The file cannot be written under its own name: " + problem +
                                        "; give the file to write with -o PATH.");
  }
  folder_fd_ = ::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 3);
  if (folder_fd_ < 0) Fail(errno);
  folder_ = folder.real_path();
  leaf_ = name;
  struct stat info {};
  if (::fstatat(folder_fd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) Fail(errno);
  } else if (S_ISDIR(info.st_mode)) {
    Refuse(shown_ + " is a folder: give the file to write with -o PATH.");
  } else if (!S_ISREG(info.st_mode)) {
    // Never opened: a FIFO would hold the tool, a device would be written into.
    Refuse(name + " in " + folder.Where() + " is " +
           (S_ISLNK(info.st_mode) ? std::string("a symbolic link") : KindOf(info.st_mode)) +
           ": a file named after a file of the organiser or a backup file is written only as a regular file, and "
           "no link of its name is followed; give the file to write with -o PATH.");
  } else {
    exists_ = true;
    existing_ = info;
  }
  MakeTemporary();
}

void OutputTarget::Resolve(const std::string& destination) {
  if (const auto fd = NamedDescriptor(destination)) return OpenDirect(::fcntl(*fd, F_DUPFD_CLOEXEC, 3));
  // The kernel follows the links of the path, with the protections it gives links.
  const OwnedDescriptor found{::open(destination.c_str(), O_PATH | O_CLOEXEC)};
  if (found.fd < 0) {
    const int error = errno;
    struct stat link {};
    if (error == ENOENT && ::lstat(destination.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      Refuse(destination + " is a symbolic link to a file that does not exist, which is not written through: give "
             "the path of the file itself.");
    }
    if (error != ENOENT) Fail(error);
    const fs::path path(destination);  // a new file
    OpenFolderOf(path.has_parent_path() ? path.parent_path().string() : std::string("."), path.filename().string());
    return MakeTemporary();
  }
  struct stat info {};
  if (::fstat(found.fd, &info) != 0) Fail(errno);
  if (S_ISDIR(info.st_mode)) Refuse(destination + " is a folder: give the name of a file to write.");
  if (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode)) return OpenDirect(OpenToWrite(found.fd, S_ISFIFO(info.st_mode)));
  if (!S_ISREG(info.st_mode)) {
    Refuse(destination + " is not a regular file, a FIFO or a character device: give the name of a file to write.");
  }
  exists_ = true;
  existing_ = info;
  const fs::path real(RealPath(found.fd));
  if (real.empty()) Fail(errno);
  OpenFolderOf(real.parent_path().string(), real.filename().string());
  // The folder, found again by its path, holds the file that was opened: no link came into
  // the path meanwhile.
  struct stat again {};
  if (::fstatat(folder_fd_, leaf_.c_str(), &again, AT_SYMLINK_NOFOLLOW) != 0 || again.st_dev != info.st_dev ||
      again.st_ino != info.st_ino) {
    Refuse(destination + " changed while it was opened: run the command again.");
  }
  MakeTemporary();
}

void OutputTarget::OpenFolderOf(const std::string& folder, const std::string& leaf) {
  if (leaf.empty() || leaf == "." || leaf == "..") Refuse(shown_ + " is a folder: give the name of a file to write.");
  folder_fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd_ >= 0) folder_ = RealPath(folder_fd_);
  if (folder_.empty()) {
    Refuse("Cannot create a file in " + folder + ": " + std::strerror(errno) +
           "; choose another place or free some room.");
  }
  leaf_ = leaf;
}

void OutputTarget::MakeTemporary() {
  const std::string stem = TemporaryStem();
  for (int tries = 0; temporary_fd_ < 0; ++tries) {
    temporary_ = stem + RandomSuffix();
    // The name is registered before the file is made, so that a forced end at any moment
    // after leaves nothing behind.
    auto removal = std::make_unique<RemovalOnForcedEnd>((fs::path(folder_) / temporary_).c_str());
    // A file that replaces another is the owner's alone until it has the other's group.
    temporary_fd_ = ::openat(folder_fd_, temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                             exists_ ? 0600 : 0666);
    if (temporary_fd_ >= 0) {
      removal_ = std::move(removal);
      break;
    }
    const int error = errno;
    temporary_.clear();
    if (error != EEXIST || tries >= 100) {
      Refuse("Cannot create a file in " + folder_ + ": " + std::strerror(error) + "; choose another place or free some room.");
    }
  }
  by_descriptor_ = DescriptorPath(temporary_fd_);
  if (!exists_) return;  // a new file has the mode the umask gives
  // The file that replaces another keeps its owner and group where this user may set them,
  // else the group alone; Commit() gives it the mode.
  if (::fchown(temporary_fd_, existing_.st_uid, existing_.st_gid) != 0) {
    (void)!::fchown(temporary_fd_, static_cast<uid_t>(-1), existing_.st_gid);
  }
}

void OutputTarget::Abandon() {
  if (temporary_fd_ >= 0) ::close(temporary_fd_);
  temporary_fd_ = -1;
  if (!temporary_.empty()) (void)::unlinkat(folder_fd_, temporary_.c_str(), 0);
  temporary_.clear();
  removal_.reset();
}

void OutputTarget::Release() {
  if (!committed_) Abandon();
  if (folder_fd_ >= 0) ::close(folder_fd_);
  folder_fd_ = -1;
  if (direct_fd_ >= 0) ::close(direct_fd_);
  direct_fd_ = -1;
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

void OutputTarget::CommitFile() {
  if (exists_) {
    // The group and others get the old file's bits only where the file has the old group.
    struct stat made {};
    const bool group_kept = ::fstat(temporary_fd_, &made) == 0 && made.st_gid == existing_.st_gid;
    (void)::fchmod(temporary_fd_, existing_.st_mode & (group_kept ? 01777 : 0700));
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

}  // namespace tidelnk::cli
