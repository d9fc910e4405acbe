// Ctrl-C while the tool talks to the organiser.  The first Ctrl-C presses the
// Cancel of the dialog that is up (IRCANCEL): the organiser is told CAN, the
// call returns and the tool closes the link.  A call that shows no dialog (a
// plain enquiry) has nothing to tell the organiser and ends at once, and so
// does a second Ctrl-C: the terminal is put back as it was, a half-fetched
// file is removed, and the exit code is 130.
#pragma once

namespace tidelnk::cli {

class InterruptGuard {
 public:
  InterruptGuard();
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;
};

// Whether Ctrl-C was pressed since the guard was made.
[[nodiscard]] bool Interrupted();

// While it lives, the first Ctrl-C ends the program at once (no dialog is up to cancel).
class EndAtOnceScope {
 public:
  EndAtOnceScope();
  ~EndAtOnceScope();
  EndAtOnceScope(const EndAtOnceScope&) = delete;
  EndAtOnceScope& operator=(const EndAtOnceScope&) = delete;
};

// The file that an ending Ctrl-C removes (a temporary file being fetched into); nullptr
// for none.  The text is copied.
void RemoveOnForcedEnd(const char* path);

}  // namespace tidelnk::cli
