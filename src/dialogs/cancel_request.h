// Cancel for programs and people: a request, from any thread or a signal
// handler, that cancels the exported call that runs (or, between calls, the
// next one: see link/link_call.h) and presses the Cancel of the dialog that is
// up.  The request only wakes the loop; the Cancel is pressed on the loop's
// thread at its next turn, as a click would be.
#pragma once

#include <cstdint>

#include "link/link_call.h"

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
  CancelWakeUser wake_;
};

// Asks for a cancel: of the call that runs, and of the dialog up at this moment.  True when
// a call was running for it to reach.  With none running, a dialog up (a message of the
// configuration dialog) takes the request alone; with no dialog up either, the cancel is
// kept for the next call.  A request for a dialog that goes before the loop turns is
// dropped, never passed to a later dialog.  Async-signal-safe and safe from any thread.
bool RequestCancelOfCall() noexcept;
// The same, for a Ctrl-C handler, which takes no answer.
void RequestCancel() noexcept;

}  // namespace tidelnk
