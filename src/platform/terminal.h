// The person's terminal, for the dialogs' terminal view: whether a stream is a
// terminal, the controlling terminal (/dev/tty; the console on Windows) for prompts,
// its modes, and Ctrl-C turned into a Cancel while a dialog is up.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "platform/waitable.h"

namespace tidelnk::platform {

inline constexpr int StandardInput = 0;
inline constexpr int StandardError = 2;

bool IsTerminal(int fd);
// The width of the terminal on `fd` in columns; 0 when unknown.
int TerminalColumns(int fd);

// The controlling terminal (the console) for reading and writing, non-blocking and closed
// on exec; -1 when the process has none.
int OpenTerminal();
void CloseTerminal(int fd);
// What the event loop watches, readable while keys wait on the terminal `fd` of
// OpenTerminal.
Waitable TerminalWaitable(int fd);
// Bytes read into `buffer`; 0 at the end of input (the terminal hung up, or failed); -1 when
// nothing is waiting.
long ReadTerminal(int fd, char* buffer, size_t size);
// Writes all of `text` (waiting a little while the terminal's output is full).
bool WriteTerminal(int fd, std::string_view text);

// Sets a terminal for reading keys or lines, and puts its settings back when it goes (also
// when a Ctrl-C ends the program meanwhile, see InterruptHandler).  Keys: no echo, each key
// as it is pressed, Ctrl-C still interrupts and Ctrl-Z does not stop the program.  Lines:
// echo and line editing.
class TerminalMode {
 public:
  enum class Kind { Keys, Lines };
  TerminalMode(int fd, Kind kind);
  TerminalMode(const TerminalMode&) = delete;
  TerminalMode& operator=(const TerminalMode&) = delete;
  ~TerminalMode();

 private:
  struct Saved;
  std::unique_ptr<Saved> saved_;
};

// While it lives, the first Ctrl-C (SIGINT) runs `on_interrupt` instead of ending the
// program; the next one puts back the settings of a live TerminalMode and ends the program
// as Ctrl-C always does.  `on_interrupt` runs in a signal handler: it must be
// async-signal-safe.  A program that handles or ignores SIGINT itself keeps its own
// disposition: then nothing changes.
class InterruptHandler {
 public:
  using Action = void (*)() noexcept;
  explicit InterruptHandler(Action on_interrupt);
  InterruptHandler(const InterruptHandler&) = delete;
  InterruptHandler& operator=(const InterruptHandler&) = delete;
  ~InterruptHandler();

 private:
  struct Saved;
  std::unique_ptr<Saved> saved_;
};

}  // namespace tidelnk::platform
