// Ctrl-C, SIGTERM, SIGHUP and SIGQUIT, taken from the first thing main() does
// to the end of the process; one that was ignored when the tool started (under
// nohup, or SIGINT in a background job of a script) stays ignored.
//
// The first signal presses the Cancel of the library's call that runs
// (IRCANCEL): the organiser is told CAN and the call returns.  The tool looks
// for a signal before each call of the library, each file and each commit, so
// a signal that comes between calls ends the command there; either way the
// tool removes what it made and exits with 128 + the signal's number.  Where
// the tool waits outside the library (a FIFO without a reader, a pipe nobody
// reads, a password read from stdin), the first signal ends it within about a
// second, as the forced end does.  A signal that comes once the command's work
// is done cancels nothing: the tool says so and exits 0.
//
// A second signal is the forced end: the terminal is put back, the temporary
// files and the tool's scratch folder (the library's $TMPDIR) are removed with
// async-signal-safe calls, what was done is said, and the tool exits at once.
// SIGQUIT ends as SIGTERM does, and then by its default action, so that a core
// still comes.
#pragma once

#include <string>

namespace tidelnk::cli {

// Installs the handlers for the rest of the process.  A handled signal that is blocked
// when the tool starts (it came before the handlers) is let through now.
void InstallSignalHandlers();

// One run of a subcommand: makes the scratch folder, a folder of the tool's own in $TMPDIR
// (else /tmp), which becomes $TMPDIR for the library and for the tool's own scratch files,
// and keeps the terminal's settings for the forced end to put back.  The folder is removed
// when this goes; the handlers stay.
class RunScope {
 public:
  RunScope();
  ~RunScope();
  RunScope(const RunScope&) = delete;
  RunScope& operator=(const RunScope&) = delete;
};

// The number of the first signal received, or 0.
[[nodiscard]] int SignalReceived();

// While it lives, a call of the library runs, and the library ends it when a signal
// cancels it; the tool's own end of a wait outside the library waits for it to return.
class LibraryCallScope {
 public:
  LibraryCallScope();
  ~LibraryCallScope();
  LibraryCallScope(const LibraryCallScope&) = delete;
  LibraryCallScope& operator=(const LibraryCallScope&) = delete;
};

// What the command has done so far, for an end that a signal forces before the tool can
// say it: `sentence`, such as "Before it, 2 of 5 files were fetched: A, B.", is said then.
void NoteDoneSoFar(const std::string& sentence);
// The command's work is done: an end that a signal forces from now on is a success.
void NoteWorkDone();

// When the first signal was SIGQUIT, ends the process by its default action (a core where
// cores are made), now that the tool has cleaned up; else returns.
void FollowQuit();

// While it lives, the first signal is the forced end: the call that runs has no dialog whose
// Cancel could stop it.
class EndAtOnceScope {
 public:
  EndAtOnceScope();
  ~EndAtOnceScope();
  EndAtOnceScope(const EndAtOnceScope&) = delete;
  EndAtOnceScope& operator=(const EndAtOnceScope&) = delete;
};

// While it lives, the handled signals (and the watch) wait, as does a forced end that another
// thread begins (Windows runs its handler so): for steps that a forced end must
// find whole, such as a file put in place and noted as done.  Not for a step that may wait
// on someone else (a pipe, a terminal): a signal could not end it.
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;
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
