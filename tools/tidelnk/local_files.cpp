#include "local_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <vector>

#include "tool.h"

namespace tidelnk::cli {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void Fail(const std::string& sentence) { throw CommandFailure(ExitLocalFile, sentence); }

std::string TemporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

}  // namespace

std::string ReadLocalFile(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) Fail("Cannot read " + path.string() + ": " + std::strerror(errno) + ".");
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    Fail(path.string() + " is not a regular file: give the path of a file.");
  }
  std::string bytes;
  bytes.resize(static_cast<size_t>(info.st_size));
  size_t done = 0;
  for (;;) {
    if (done == bytes.size()) bytes.resize(bytes.size() + 65536);  // the file may have grown
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      Fail("Cannot read " + path.string() + ": " + std::strerror(error) + ".");
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  bytes.resize(done);
  return bytes;
}

Scratch::Scratch(Kind kind, const std::string& stem) {
  const std::string pattern = TemporaryFolder() + "/" + stem + "-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (kind == Kind::Folder) {
    if (::mkdtemp(name.data()) == nullptr) Fail("Cannot make a scratch folder in " + TemporaryFolder() + ": " + std::strerror(errno) + ".");
  } else {
    const int fd = ::mkstemp(name.data());
    if (fd < 0) Fail("Cannot make a scratch file in " + TemporaryFolder() + ": " + std::strerror(errno) + ".");
    ::close(fd);
  }
  path_ = name.data();
}

Scratch::~Scratch() {
  std::error_code error;
  fs::remove_all(path_, error);
}

void WriteLocalFile(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) Fail("Cannot write " + path + ": " + std::strerror(errno) + ".");
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : ENOSPC;
      ::close(fd);
      Fail("Cannot write " + path + ": " + std::strerror(error) + ".");
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) Fail("Cannot write " + path + ": " + std::strerror(errno) + ".");
}

LocalFile::LocalFile(const fs::path& path) : path_(path.string()) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) Fail("Cannot read " + path_ + ": " + std::strerror(errno) + ".");
  struct stat info {};
  if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd_);
    Fail(path_ + " is not a regular file: give the path of a file.");
  }
  size_ = static_cast<uint64_t>(info.st_size);
}

LocalFile::~LocalFile() { ::close(fd_); }

BackupScan ScanFile(const LocalFile& file) {
  return ScanBackup([&file](uint64_t offset, uint8_t* buffer, size_t count) { return file.ReadAt(offset, buffer, count); },
                    file.size());
}

size_t LocalFile::ReadAt(uint64_t offset, uint8_t* buffer, size_t count) const {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::pread(fd_, buffer + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail("Cannot read " + path_ + ": " + std::strerror(errno) + ".");
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

void LocalFile::CopyTo(uint64_t offset, uint64_t length, const std::string& to) const {
  const int out = ::open(to.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (out < 0) Fail("Cannot write " + to + ": " + std::strerror(errno) + ".");
  std::vector<uint8_t> piece(65536);
  while (length > 0) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(length, piece.size()));
    if (ReadAt(offset, piece.data(), want) != want) {
      ::close(out);
      Fail(path_ + " ended while it was read: was it changed meanwhile?");
    }
    size_t written = 0;
    while (written < want) {
      const ssize_t n = ::write(out, piece.data() + written, want - written);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        const int error = errno;
        ::close(out);
        Fail("Cannot write " + to + ": " + std::strerror(error) + ".");
      }
      written += static_cast<size_t>(n);
    }
    offset += want;
    length -= want;
  }
  if (::close(out) != 0) Fail("Cannot write " + to + ": " + std::strerror(errno) + ".");
}

}  // namespace tidelnk::cli
