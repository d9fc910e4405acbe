// A thread that waits in the kernel for the modem lines of a port to change
// (TIOCMIWAIT) and wakes the port's event loop through a descriptor of its own,
// so that line events need no polling and a port whose lines are still costs no
// wake-ups.  It only waits and wakes: what changed is worked out, and events are
// dispatched, on the loop's thread.  TIOCMIWAIT has no time-out, so the thread
// is stopped with a signal of its own (SIGRTMAX - 2, with a handler that does
// nothing and no SA_RESTART) that interrupts the wait.  The signal's disposition
// is looked at at every start and every stop: where the program has its own
// handler for it or ignores it, no thread is started (the port polls its lines
// instead), and a thread already waiting is not sent the signal but left to end
// on its own at the next change of a line.  A stop never takes longer than
// StopBoundMs.
#pragma once

#include <memory>
#include <thread>

#include "platform/posix/comm_sys.h"

namespace tidelnk::platform {

class ModemWaiter {
 public:
  // The longest a stop waits for the thread.  A stop that the signal can reach ends in
  // microseconds; the bound is for one that it cannot (the program changed the signal's
  // handler between the look and the signal): long enough for a busy machine to run the
  // thread, short enough that a close never feels stuck.
  static constexpr int StopBoundMs = 200;

  ModemWaiter() = default;
  ModemWaiter(const ModemWaiter&) = delete;
  ModemWaiter& operator=(const ModemWaiter&) = delete;
  ~ModemWaiter() { (void)Stop(); }

  // Starts waiting for changes of `lines` (TIOCM_ bits) of `fd`, through the CommSys in
  // force at each call, on a descriptor of its own for the same device.  False when no
  // thread can be had for it (no descriptor, no thread, the signal taken by the program).
  // Never waits: a driver without TIOCMIWAIT refuses it at the thread's first wait, which
  // then ends and reports Unsupported.
  [[nodiscard]] bool Start(int fd, int lines);

  enum class Stopped {
    Ended,  // the thread has ended (or none was started)
    Left,   // the thread could not be stopped within the bound and goes on alone: it makes
            // no more calls of the driver and ends at the next change of a line, closing
            // its own descriptors; the device stays open until then
  };
  // Interrupts the wait and joins the thread.  The first wait is always made before the
  // thread ends, so after a stop that ended it Refused() says for certain whether the
  // driver has TIOCMIWAIT.  Safe when not started.
  Stopped Stop();
  bool Started() const { return thread_.joinable(); }
  // The driver refused TIOCMIWAIT: it has none.
  bool Refused() const;

  // Becomes readable when the thread has something to report.
  int wake_fd() const;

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
  // What the thread and its owner share; the thread holds it for as long as it runs, so a
  // thread that was left never reaches freed memory or a descriptor used for something else.
  struct Shared;
  static void Run(Shared& shared, int lines);

  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace tidelnk::platform
