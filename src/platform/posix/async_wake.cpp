// The wake-up descriptor is an eventfd: a raise adds to its counter, a clear reads it back
// to zero.  Both are single system calls, safe in a signal handler.  A program's own
// wake-up descriptor (a self-pipe of signal numbers) is read here as well.
#include "platform/async_wake.h"

#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>

#include "platform/retry.h"

namespace tidelnk::platform {
namespace {

std::atomic<int> g_wake_fd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler reads the descriptor");

}  // namespace

Waitable PrepareAsyncWake() {
  static std::once_flag made;
  std::call_once(made, [] { g_wake_fd.store(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)); });
  return g_wake_fd.load();
}

void RaiseAsyncWake() noexcept {
  const int fd = g_wake_fd.load();
  if (fd < 0) return;
  const int saved_errno = errno;  // a signal handler must leave errno as it found it
  const uint64_t one = 1;
  // Only a counter at its maximum refuses (EAGAIN), and that one is readable already.
  [[maybe_unused]] const ssize_t written = ::write(fd, &one, sizeof one);
  errno = saved_errno;
}

void ClearAsyncWake() noexcept {
  const int fd = g_wake_fd.load();
  if (fd < 0) return;
  uint64_t count = 0;
  [[maybe_unused]] const ssize_t read = ::read(fd, &count, sizeof count);
}

bool TakeSignalNumbers(int fd, int forward_fd) noexcept {
  bool interrupt = false;
  unsigned char numbers[64];
  for (;;) {
    const ssize_t n = RetryInterrupted([&] { return ::read(fd, numbers, sizeof numbers); });
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) interrupt = interrupt || numbers[i] == SIGINT;
    if (forward_fd >= 0) {
      [[maybe_unused]] const ssize_t written =
          RetryInterrupted([&] { return ::write(forward_fd, numbers, static_cast<size_t>(n)); });
    }
    if (n < static_cast<ssize_t>(sizeof numbers)) break;
  }
  return interrupt;
}

}  // namespace tidelnk::platform
