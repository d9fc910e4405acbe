// The call of the link: an exported call that talks to the organiser, from its
// start to its return, on the link's thread, and its cancel.  A cancel may be
// asked for from anywhere (a signal handler, another thread); the loop makes
// it on the link's thread at its next turn.  Asked for while a call runs, it
// cancels that call; asked for between calls, it cancels the next call at its
// start.  A cancel made holds until the call returns: the waits of the link
// end at once, and whatever the call opens later starts cancelled.
#pragma once

#include <cstdint>

namespace tidelnk {

// An exported call that talks to the organiser.  It starts fresh (IRCANCELLED 0, both
// cancel flags clear), unless a cancel was asked for since the last call: it then starts
// cancelled, and does nothing but tell the organiser what it still owes it.  A cancel
// asked for while it runs holds until it returns, as does one that comes too late for it
// to act on (it then passes to the next call).  A call made from inside a wait of another
// (a handler of the caller's) is part of that one.
class CallScope {
 public:
  CallScope();
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;
  ~CallScope();

  // A cancel asked for between calls reached this one before it began.
  bool CancelledAtStart() const { return cancelled_at_start_; }

 private:
  bool outermost_;
  bool cancelled_at_start_ = false;
  uint32_t serial_ = 0;
};

// Cancels the call that runs, at once, on the link's thread: as a progress dialog's Cancel
// button does.  IRCANCELLED then says 1 until the next call starts.
void CancelCall();
// Whether the last call (or the one running) was cancelled.  Safe from any thread.
bool CallCancelled() noexcept;
// Whether a cancel holds for the call that runs: what it opens from now on starts
// cancelled.  On the link's thread.
bool CallCancelHeld();

// Asks for a cancel of the call that runs; true when one runs.  With none running, the
// cancel is kept for the next call when `keep_for_next` (false: someone else took the
// request, such as a dialog up outside a call).  Async-signal-safe and safe from any
// thread.
bool RequestCallCancel(bool keep_for_next) noexcept;

// Requests reach the loop through one wake-up (platform/async_wake.h), which the loop of
// the thread that makes a call watches while the call runs.  A CancelWakeUser keeps it
// watched while it lives, also outside a call, and `serve` runs at each wake-up there (after the call's
// own request has been served): the dialogs, whose Cancel a request presses, serve their
// part of it so.  Made and destroyed on the loop's thread.
class CancelWakeUser {
 public:
  explicit CancelWakeUser(void (*serve)());
  CancelWakeUser(const CancelWakeUser&) = delete;
  CancelWakeUser& operator=(const CancelWakeUser&) = delete;
  ~CancelWakeUser();

 private:
  void (*serve_)();
};

}  // namespace tidelnk
