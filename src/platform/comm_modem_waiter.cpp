// The modem-line waiter thread, its wake-up descriptor and its stop signal.
#include "platform/comm_modem_waiter.h"

#include <linux/serial.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <system_error>

namespace tidelnk::platform {
namespace {

// errno of an ioctl that the driver does not have (the kernel's ENOIOCTLCMD reaches user
// space as ENOTTY; some drivers answer EINVAL).
bool IsUnsupported(int error) { return error == ENOTTY || error == EINVAL || error == ENOSYS; }

int StopSignal() { return SIGRTMAX - 2; }

// How long a driver may take to refuse TIOCMIWAIT as one that does not have it.
constexpr int UnsupportedAnswerMs = 20;

void OnStopSignal(int) {}  // only interrupts the wait

// Installs the do-nothing handler once, unless the program handles the signal itself.
bool StopSignalReady() {
  static std::mutex mutex;
  static bool ready = false;
  std::lock_guard lock(mutex);
  if (ready) return true;
  struct sigaction current {};
  if (::sigaction(StopSignal(), nullptr, &current) != 0) return false;
  if (current.sa_handler == OnStopSignal) return ready = true;
  if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) return false;
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: the interrupted wait must return
  if (::sigaction(StopSignal(), &action, nullptr) != 0) return false;
  return ready = true;
}

// The modem-line counters that TIOCMIWAIT watches.
bool SameLines(const serial_icounter_struct& a, const serial_icounter_struct& b) {
  return a.cts == b.cts && a.dsr == b.dsr && a.rng == b.rng && a.dcd == b.dcd;
}

}  // namespace

bool ModemWaiter::Start(int fd, int lines) {
  if (Started()) return true;
  if (!StopSignalReady()) return false;
  if (wake_fd_ < 0) wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd_ < 0) return false;
  stop_ = false;
  changed_ = false;
  end_ = 0;
  done_ = false;
  // The thread takes no signal but its stop signal: every other one goes to the program's
  // own threads, as before there was a waiter.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  try {
    thread_ = std::thread([this, fd, lines] { Run(fd, lines); });
  } catch (const std::system_error&) {
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (!Started()) return false;
  // A driver without TIOCMIWAIT says so at once: then the lines are polled from the start,
  // rather than from when the loop next hears of it.
  std::unique_lock lock(done_mutex_);
  if (done_cv_.wait_for(lock, std::chrono::milliseconds(UnsupportedAnswerMs), [this] { return done_; })) {
    lock.unlock();
    Stop();
    return false;
  }
  return true;
}

void ModemWaiter::Stop() {
  if (Started()) {
    stop_ = true;
    // The signal may come just before the thread enters its wait, and so be lost: it is sent
    // again until the thread is done.
    std::unique_lock lock(done_mutex_);
    while (!done_) {
      ::pthread_kill(thread_.native_handle(), StopSignal());
      done_cv_.wait_for(lock, std::chrono::milliseconds(2));
    }
    lock.unlock();
    thread_.join();
  }
  if (wake_fd_ >= 0) {
    ::close(wake_fd_);
    wake_fd_ = -1;
  }
}

ModemWaiter::Report ModemWaiter::Take() {
  uint64_t count = 0;
  [[maybe_unused]] const ssize_t n = ::read(wake_fd_, &count, sizeof count);
  if (changed_.exchange(false)) return Report::Changed;
  switch (end_.load()) {
    case 1: return Report::Unsupported;
    case 2: return Report::Ended;
    default: return Report::Nothing;
  }
}

void ModemWaiter::Raise() {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
}

void ModemWaiter::Run(int fd, int lines) {
  sigset_t only_stop;
  sigfillset(&only_stop);
  sigdelset(&only_stop, StopSignal());
  ::pthread_sigmask(SIG_SETMASK, &only_stop, nullptr);

  // The counters as last reported: a change between two waits (after one returned, before
  // the next began) is seen in them and reported without waiting.
  const auto ioctl = [](int fd, unsigned long request, void* arg) { return CurrentCommSys().Ioctl(fd, request, arg); };
  serial_icounter_struct seen{};
  const bool counted = ioctl(fd, TIOCGICOUNT, &seen) == 0;
  while (!stop_) {
    serial_icounter_struct now{};
    if (counted && ioctl(fd, TIOCGICOUNT, &now) == 0 && !SameLines(now, seen)) {
      seen = now;
      changed_ = true;
      Raise();
      continue;
    }
    const int rc = ioctl(fd, TIOCMIWAIT, reinterpret_cast<void*>(static_cast<intptr_t>(lines)));
    if (stop_) break;
    if (rc == 0) {
      if (counted) (void)ioctl(fd, TIOCGICOUNT, &seen);
      changed_ = true;
      Raise();
      continue;
    }
    if (errno == EINTR) continue;
    end_ = IsUnsupported(errno) ? 1 : 2;
    Raise();
    break;
  }
  std::lock_guard lock(done_mutex_);
  done_ = true;
  done_cv_.notify_all();
}

}  // namespace tidelnk::platform
