// Ordinary files over plain system calls.
#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "platform/durable_io.h"
#include "platform/retry.h"

namespace tidelnk::platform {
namespace {

// Scratch files by device and inode, so that any name of one finds it.
using FileId = std::pair<dev_t, ino_t>;
std::mutex g_scratch_mutex;
std::set<FileId> g_scratch;

std::optional<FileId> IdOf(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

bool IsScratch(const struct stat& st) {
  std::lock_guard lock(g_scratch_mutex);
  return g_scratch.count({st.st_dev, st.st_ino}) != 0;
}

}  // namespace

void MarkScratchFile(const std::filesystem::path& path) {
  const auto id = IdOf(path);
  if (!id) return;
  std::lock_guard lock(g_scratch_mutex);
  g_scratch.insert(*id);
}

void UnmarkScratchFile(const std::filesystem::path& path) {
  const auto id = IdOf(path);
  if (!id) return;
  std::lock_guard lock(g_scratch_mutex);
  g_scratch.erase(*id);
}

File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), durable_(std::exchange(other.durable_, true)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    durable_ = std::exchange(other.durable_, true);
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
  File file(fd, true);  // closes it on every way out below
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) return std::nullopt;
  // What is read must end: no device (/dev/zero), FIFO or socket, only a regular file.
  if (mode == Mode::Read && !S_ISREG(st.st_mode)) return std::nullopt;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) return std::nullopt;
  file.durable_ = !IsScratch(st);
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
  const bool synced = !durable_ || ::fsync(fd_) == 0 || errno == EINVAL || errno == EROFS;
  const bool closed = ::close(fd_) == 0;
  fd_ = -1;
  return synced && closed;
}

}  // namespace tidelnk::platform
