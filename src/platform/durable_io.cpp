// Whole reads and writes of a descriptor, over plain system calls (the C library's on
// Windows).
#include "platform/durable_io.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/retry.h"

namespace tidelnk::platform {

bool WriteAll(int fd, const void* data, size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = RetryInterrupted([&] { return ::write(fd, bytes, size); });
    if (written < 0) return false;
    if (written == 0) {  // no progress and no error: treat as a full device
      errno = ENOSPC;
      return false;
    }
    bytes += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

ptrdiff_t ReadAll(int fd, void* data, size_t size) {
  auto* bytes = static_cast<char*>(data);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = RetryInterrupted([&] { return ::read(fd, bytes + done, size - done); });
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ptrdiff_t>(done);
}

std::optional<size_t> ReadToEnd(int fd, void* data, size_t capacity) {
  const ptrdiff_t n = ReadAll(fd, data, capacity);
  if (n < 0) return std::nullopt;
  if (static_cast<size_t>(n) == capacity) {
    char extra;  // a full buffer is only the whole file when nothing follows
    const ptrdiff_t more = ReadAll(fd, &extra, 1);
    if (more != 0) return std::nullopt;
  }
  return static_cast<size_t>(n);
}

}  // namespace tidelnk::platform
