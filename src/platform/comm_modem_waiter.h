// A thread that waits in the kernel for the modem lines of a port to change
// (TIOCMIWAIT) and wakes the port's event loop through a descriptor of its own,
// so that line events need no polling and a port whose lines are still costs no
// wake-ups.  It only waits and wakes: what changed is worked out, and events are
// dispatched, on the loop's thread.  TIOCMIWAIT has no time-out, so the thread
// is stopped with a signal of its own (SIGRTMAX - 2, with a handler that does
// nothing) that interrupts the wait; where a program has its own use for that
// signal, no thread is started and the port's lines are polled instead.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/comm_sys.h"

namespace tidelnk::platform {

class ModemWaiter {
 public:
  ModemWaiter() = default;
  ModemWaiter(const ModemWaiter&) = delete;
  ModemWaiter& operator=(const ModemWaiter&) = delete;
  ~ModemWaiter() { Stop(); }

  // Starts waiting for changes of `lines` (TIOCM_ bits) of `fd`, through the CommSys in
  // force at each call.  False when no thread can be had for it (no descriptor, no
  // thread, the signal taken) or the driver refuses TIOCMIWAIT at once (it has none); the
  // refusal is awaited for up to 20 ms.
  [[nodiscard]] bool Start(int fd, int lines);
  // Interrupts the wait and joins the thread.  Safe when not started.
  void Stop();
  bool Started() const { return thread_.joinable(); }

  // Becomes readable when the thread has something to report.
  int wake_fd() const { return wake_fd_; }

  enum class Report {
    Nothing,      // a spurious wake: nothing new
    Changed,      // the lines changed (look at the counters and the lines now)
    Unsupported,  // the driver has no TIOCMIWAIT; the thread has ended
    Ended,        // the wait failed otherwise (the device has gone); the thread has ended
  };
  // Takes what the thread reported since the last call (the descriptor is no longer
  // readable then).  Changed comes before the end when both happened.
  Report Take();

 private:
  void Run(int fd, int lines);
  void Raise();

  std::thread thread_;
  int wake_fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<bool> changed_{false};
  std::atomic<int> end_{0};  // 0 running, 1 unsupported, 2 ended otherwise
  std::mutex done_mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
};

}  // namespace tidelnk::platform
