// The modem-line waiter thread, its wake-up descriptor and its stop signal.
#include "platform/posix/comm_modem_waiter.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <system_error>

namespace tidelnk::platform {
namespace {

// errno of an ioctl that the driver does not have (the kernel's ENOIOCTLCMD reaches user
// space as ENOTTY; some drivers answer EINVAL).
bool IsUnsupported(int error) { return error == ENOTTY || error == EINVAL || error == ENOSYS; }

int StopSignal() { return SIGRTMAX - 2; }

// How often a stop sends the signal again: one that came just before the thread entered
// its wait only ran the handler.
constexpr auto ResendInterval = std::chrono::milliseconds(2);

void OnStopSignal(int) {}  // only interrupts the wait

// Whether the stop signal interrupts a waiter's wait now: its handler is the library's,
// without SA_RESTART (under which the kernel restarts TIOCMIWAIT).  Where the signal has
// its default disposition, or the library's handler with other flags, the library's own
// is (re)installed; a handler of the program's, or SIG_IGN, is left as it is.
bool StopSignalInterrupts() {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  struct sigaction current {};
  if (::sigaction(StopSignal(), nullptr, &current) != 0) return false;
  const bool plain = (current.sa_flags & SA_SIGINFO) == 0;
  const bool ours = plain && current.sa_handler == OnStopSignal;
  if (ours && (current.sa_flags & SA_RESTART) == 0) return true;
  if (!ours && !(plain && current.sa_handler == SIG_DFL)) return false;  // the program's
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: the interrupted wait must return
  return ::sigaction(StopSignal(), &action, nullptr) == 0;
}

// The modem-line counters that TIOCMIWAIT watches.
bool SameLines(const serial_icounter_struct& a, const serial_icounter_struct& b) {
  return a.cts == b.cts && a.dsr == b.dsr && a.rng == b.rng && a.dcd == b.dcd;
}

}  // namespace

struct ModemWaiter::Shared {
  Shared() = default;
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;
  ~Shared() {
    if (fd >= 0) ::close(fd);
    if (wake_fd >= 0) ::close(wake_fd);
  }
  void Raise() const {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_fd, &one, sizeof one);
  }

  int fd = -1;       // the thread's own descriptor of the port's device
  int wake_fd = -1;  // readable while there is something to report
  std::atomic<bool> stop{false};
  std::atomic<bool> left{false};  // stopped without the thread: no more calls of the driver
  std::atomic<bool> changed{false};
  std::atomic<int> end{0};  // 0 running, 1 unsupported, 2 ended otherwise
  std::mutex done_mutex;
  std::condition_variable done_cv;
  bool done = false;
};

bool ModemWaiter::Start(int fd, int lines) {
  if (Started()) return true;
  if (!StopSignalInterrupts()) return false;
  auto shared = std::make_shared<Shared>();
  // A descriptor of its own: the port's may be closed, and its number used again, while a
  // thread that was left still waits.
  shared->fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  shared->wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (shared->fd < 0 || shared->wake_fd < 0) return false;
  // The thread takes no signal but its stop signal: every other one goes to the program's
  // own threads, as before there was a waiter.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  try {
    thread_ = std::thread([shared, lines] { Run(*shared, lines); });
  } catch (const std::system_error&) {
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (!Started()) return false;
  shared_ = std::move(shared);
  return true;
}

ModemWaiter::Stopped ModemWaiter::Stop() {
  if (!Started()) return Stopped::Ended;
  Shared& shared = *shared_;
  shared.stop = true;
  {
    std::unique_lock lock(shared.done_mutex);
    const auto bound = std::chrono::steady_clock::now() + std::chrono::milliseconds(StopBoundMs);
    // The signal is sent only while it is the library's: the program's own handler is never
    // run by it, and a default disposition would end the program.
    while (!shared.done && std::chrono::steady_clock::now() < bound && StopSignalInterrupts()) {
      ::pthread_kill(thread_.native_handle(), StopSignal());
      shared.done_cv.wait_for(lock, ResendInterval);
    }
    if (!shared.done) {
      shared.left = true;
      thread_.detach();
      lock.unlock();
      shared_.reset();  // the thread holds its own share until it ends
      return Stopped::Left;
    }
  }
  thread_.join();
  return Stopped::Ended;
}

bool ModemWaiter::Refused() const { return shared_ && shared_->end == 1; }

int ModemWaiter::wake_fd() const { return shared_ ? shared_->wake_fd : -1; }

ModemWaiter::Report ModemWaiter::Take() {
  if (!shared_) return Report::Nothing;
  uint64_t count = 0;
  [[maybe_unused]] const ssize_t n = ::read(shared_->wake_fd, &count, sizeof count);
  if (shared_->changed.exchange(false)) return Report::Changed;
  switch (shared_->end.load()) {
    case 1: return Report::Unsupported;
    case 2: return Report::Ended;
    default: return Report::Nothing;
  }
}

void ModemWaiter::Run(Shared& shared, int lines) {
  sigset_t only_stop;
  sigfillset(&only_stop);
  sigdelset(&only_stop, StopSignal());
  ::pthread_sigmask(SIG_SETMASK, &only_stop, nullptr);

  // Every call of the driver is made only while the thread has not been left.
  const auto ioctl = [&shared](unsigned long request, void* arg) {
    if (shared.left) return -1;
    return CurrentCommSys().Ioctl(shared.fd, request, arg);
  };
  // The counters as last reported: a change between two waits (after one returned, before
  // the next began) is seen in them and reported without waiting.
  serial_icounter_struct seen{};
  const bool counted = ioctl(TIOCGICOUNT, &seen) == 0;
  // The first wait is made even when a stop comes first, so that its answer (a driver
  // without TIOCMIWAIT refuses it) is known when the thread ends.
  bool answered = false;
  while (!shared.left && !(shared.stop && answered)) {
    serial_icounter_struct now{};
    if (!shared.stop && counted && ioctl(TIOCGICOUNT, &now) == 0 && !SameLines(now, seen)) {
      seen = now;
      shared.changed = true;
      shared.Raise();
      continue;
    }
    const int rc = ioctl(TIOCMIWAIT, reinterpret_cast<void*>(static_cast<intptr_t>(lines)));
    const int error = errno;
    if (shared.left) break;
    if (rc != 0 && error != EINTR) {
      shared.end = IsUnsupported(error) ? 1 : 2;
      shared.Raise();
      break;
    }
    answered = true;
    if (shared.stop) break;
    if (rc == 0) {
      if (counted) (void)ioctl(TIOCGICOUNT, &seen);
      shared.changed = true;
      shared.Raise();
    }
  }
  std::lock_guard lock(shared.done_mutex);
  shared.done = true;
  shared.done_cv.notify_all();
}

}  // namespace tidelnk::platform
