// Cancel for programs and people: a request, from any thread or a signal
// handler, that cancels the exported call that runs and presses the Cancel of
// the dialog that is up.  The request only wakes the loop; the cancel is made
// on the loop's thread at its next turn, as a click would be.  A cancel made
// while a call runs holds until that call returns (HoldCancel in the link
// state): every later dialog of the call starts cancelled, and its waits end.
#pragma once

#include <cstdint>

namespace tidelnk {

// What a cancel request does to a dialog: a progress dialog's Cancel button, the password
// dialog's Cancel, a message closed.
class CancelTarget {
 public:
  virtual void PressCancel() = 0;

 protected:
  ~CancelTarget() = default;
};

// While it lives, `target` is up: a request presses the Cancel of the newest target alive.
// Made and destroyed on the thread whose loop shows the dialog.
class CancelRegistration {
 public:
  explicit CancelRegistration(CancelTarget& target);
  CancelRegistration(const CancelRegistration&) = delete;
  CancelRegistration& operator=(const CancelRegistration&) = delete;
  ~CancelRegistration();

 private:
  uint32_t serial_;
};

// An exported call that talks to the organiser, from its start to its return, on the
// link's thread.  It starts fresh (IRCANCELLED 0, both cancel flags clear); a cancel
// requested meanwhile holds for it, and is released when it returns.  A call made from
// inside a wait of another (a handler of the caller's) is part of that one.
class CallScope {
 public:
  CallScope();
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;
  ~CallScope();

 private:
  bool outermost_;
};

// Asks for a cancel: of the call that runs (it then holds until the call returns), and of
// the dialog up at this moment.  True when a call was running for it to reach; with none,
// nothing is kept for a later call, and a request for a dialog that goes before the loop
// turns is dropped, never passed to a later one.  Async-signal-safe and safe from any
// thread.
bool RequestCancelOfCall() noexcept;
// The same, for a Ctrl-C handler, which takes no answer.
void RequestCancel() noexcept;

// Cancels the call that runs, at once, on the loop's thread: as a progress dialog's Cancel
// button does.  IRCANCELLED then says 1 until the next call starts.
void CancelCall();
// Whether the last call (or the one running) was cancelled.  Safe from any thread.
bool CallCancelled() noexcept;

}  // namespace tidelnk
