// Ctrl-C, SIGTERM and SIGHUP.  The first of them presses the Cancel of the
// library's call that runs (IRCANCEL): the organiser is told CAN, the call
// returns, the tool removes what it made and exits with 128 + the signal's
// number.  A second one is the forced end: the terminal is put back, the
// temporary files and the tool's scratch folder (the library's $TMPDIR) are
// removed with async-signal-safe calls, and the tool exits at once.
#pragma once

namespace tidelnk::cli {

// Installs the handlers for the rest of the run and makes the scratch folder, a folder of
// the tool's own in $TMPDIR (else /tmp), which becomes $TMPDIR for the library and for the
// tool's own scratch files.  The folder is removed when this goes.
class SignalScope {
 public:
  SignalScope();
  ~SignalScope();
  SignalScope(const SignalScope&) = delete;
  SignalScope& operator=(const SignalScope&) = delete;
};

// The number of the first signal received since the scope was made, or 0.
[[nodiscard]] int SignalReceived();

// While it lives, the first signal is the forced end: the call that runs has no dialog whose
// Cancel could stop it.
class EndAtOnceScope {
 public:
  EndAtOnceScope();
  ~EndAtOnceScope();
  EndAtOnceScope(const EndAtOnceScope&) = delete;
  EndAtOnceScope& operator=(const EndAtOnceScope&) = delete;
};

// A temporary file that the forced end removes, while it is registered.  The path is copied;
// it must be absolute, as the current folder may change.
class RemovalOnForcedEnd {
 public:
  explicit RemovalOnForcedEnd(const char* path);
  ~RemovalOnForcedEnd();
  RemovalOnForcedEnd(const RemovalOnForcedEnd&) = delete;
  RemovalOnForcedEnd& operator=(const RemovalOnForcedEnd&) = delete;

 private:
  int slot_ = -1;
};

}  // namespace tidelnk::cli
