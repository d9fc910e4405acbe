// Ordinary files over plain system calls.
#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "platform/durable_io.h"
#include "platform/retry.h"

namespace tidelnk::platform {

File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<File> File::Open(const std::filesystem::path& path, Mode mode) {
  const int access = mode == Mode::Read ? O_RDONLY : (O_WRONLY | O_CREAT | O_TRUNC);
  // Non-blocking for the open alone: a FIFO never waits for its other end here (for
  // writing it fails at once without a reader), and a device is no controlling terminal.
  const int fd = RetryInterrupted(
      [&] { return ::open(path.c_str(), access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644); });
  if (fd < 0) return std::nullopt;
  File file(fd);  // closes it on every way out below
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) return std::nullopt;
  // What is read must end: no device (/dev/zero), FIFO or socket, only a regular file.
  if (mode == Mode::Read && !S_ISREG(st.st_mode)) return std::nullopt;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) return std::nullopt;
  return file;
}

long File::Read(void* buffer, size_t count) { return static_cast<long>(ReadAll(fd_, buffer, count)); }

bool File::Write(const void* buffer, size_t count) { return WriteAll(fd_, buffer, count); }

int64_t File::Size() const {
  struct stat st {};
  return ::fstat(fd_, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

bool File::Seek(int64_t offset) { return ::lseek(fd_, offset, SEEK_SET) == offset; }

int64_t File::Position() const { return ::lseek(fd_, 0, SEEK_CUR); }

bool File::Truncate(int64_t length) {
  return RetryInterrupted([&] { return ::ftruncate(fd_, length); }) == 0 && Seek(length);
}

bool File::Close() {
  if (fd_ < 0) return true;
  // fsync reports late write errors (a full disk, a vanished device) that write() may not.
  const bool synced = ::fsync(fd_) == 0 || errno == EINVAL || errno == EROFS;
  const bool closed = ::close(fd_) == 0;
  fd_ = -1;
  return synced && closed;
}

}  // namespace tidelnk::platform
