// Cancel for programs: a request, from any thread or a signal handler, that
// presses the Cancel of the dialog that is up.  The request only wakes the
// loop; the Cancel is pressed on the loop's thread at its next turn, as a
// click would be.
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

// Asks for the Cancel of the dialog up at this moment; nothing when none is.  A request
// for a dialog that has gone before the loop turns is dropped, never passed to a later
// one.  Async-signal-safe and safe from any thread.
void RequestCancel() noexcept;
// Whether a progress dialog's Cancel was pressed (by a click or a request) since the last
// ForgetCancelPressed; the exports forget it when a call starts.  Safe from any thread.
bool CancelPressed() noexcept;
void NoteCancelPressed() noexcept;
void ForgetCancelPressed() noexcept;

// Whether a dialog is up for a request to reach.  Async-signal-safe and safe from any thread.
bool CancelTargetUp() noexcept;

}  // namespace tidelnk
