// The person's console on Windows, for the dialogs' terminal view: whether a stream is a
// console, its width, and Ctrl-C (and Ctrl-Break) turned into a Cancel through
// SetConsoleCtrlHandler.  Prompts read from the console are not offered yet: OpenTerminal
// gives no terminal, so the terminal view asks nothing and a password prompt counts as
// cancelled.
#include <io.h>
#include "platform/win32/windows_api.h"

#include <atomic>

#include "platform/terminal.h"

namespace tidelnk::platform {
namespace {

HANDLE ConsoleOf(int fd) {
  const intptr_t os = ::_get_osfhandle(fd);
  if (os == -1 || os == -2) return nullptr;
  HANDLE handle = reinterpret_cast<HANDLE>(os);
  DWORD mode = 0;
  return ::GetConsoleMode(handle, &mode) ? handle : nullptr;
}

// The action of the live InterruptHandler, and whether its first Ctrl-C has come.
std::atomic<InterruptHandler::Action> g_action{nullptr};
std::atomic<bool> g_interrupted{false};

BOOL WINAPI OnConsoleControl(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  const InterruptHandler::Action action = g_action.load();
  // The second one ends the program, as Ctrl-C always does.
  if (action == nullptr || g_interrupted.exchange(true)) return FALSE;
  action();
  return TRUE;
}

}  // namespace

struct TerminalMode::Saved {};
struct InterruptHandler::Saved {};

bool IsTerminal(int fd) { return ConsoleOf(fd) != nullptr; }

int TerminalColumns(int fd) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  HANDLE console = ConsoleOf(fd);
  if (console == nullptr || !::GetConsoleScreenBufferInfo(console, &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

int OpenTerminal() { return -1; }

void CloseTerminal(int) {}

Waitable TerminalWaitable(int) { return NoWaitable; }

long ReadTerminal(int, char*, size_t) { return 0; }

bool WriteTerminal(int, std::string_view) { return false; }

// No terminal is opened (OpenTerminal), so there is no mode to set.
TerminalMode::TerminalMode(int, Kind) {}
TerminalMode::~TerminalMode() = default;

InterruptHandler::InterruptHandler(Action on_interrupt) : saved_(std::make_unique<Saved>()) {
  g_interrupted.store(false);
  g_action.store(on_interrupt);
  ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

InterruptHandler::~InterruptHandler() {
  ::SetConsoleCtrlHandler(OnConsoleControl, FALSE);
  g_action.store(nullptr);
}

}  // namespace tidelnk::platform
