// The person's console on Windows, for the dialogs' terminal view: whether a stream is a
// console, its width, the console itself (CONIN$ and CONOUT$) for prompts, and Ctrl-C (and
// Ctrl-Break) turned into a Cancel through SetConsoleCtrlHandler.  A prompt reads the
// console's key presses without waiting (the event loop waits on the input handle), so the
// line editing of a typed line is done here: a console's own would block until Enter.
#include <fcntl.h>
#include <io.h>
#include "platform/win32/windows_api.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/terminal.h"
#include "platform/win32/win32_text.h"

namespace tidelnk::platform {
namespace {

HANDLE ConsoleOf(int fd) {
  const intptr_t os = ::_get_osfhandle(fd);
  if (os == -1 || os == -2) return nullptr;
  HANDLE handle = reinterpret_cast<HANDLE>(os);
  DWORD mode = 0;
  return ::GetConsoleMode(handle, &mode) ? handle : nullptr;
}

// A console that OpenTerminal opened, under the descriptor of its input: the output beside
// it, whether lines are read, and the line being typed.
struct OpenConsole {
  HANDLE input = nullptr;
  HANDLE output = nullptr;
  bool lines = false;
  std::wstring line;
  size_t line_bytes = 0;  // of `line` in the code page
};

std::mutex g_consoles_lock;
std::map<int, OpenConsole> g_consoles;

// The console open under `fd`, or nullptr; with g_consoles_lock held.
OpenConsole* Find(int fd) {
  const auto found = g_consoles.find(fd);
  return found != g_consoles.end() ? &found->second : nullptr;
}

// The longest line a prompt takes, in bytes of the code page (a read takes 256): the rest
// of what is typed is not taken.
constexpr size_t LongestLine = 200;

// The console modes that an ending Ctrl-C puts back: those of the innermost live
// TerminalMode.
std::atomic<HANDLE> g_restore_input{nullptr};
std::atomic<DWORD> g_restore_mode{0};

// The action of the live InterruptHandler, and whether its first Ctrl-C has come.
std::atomic<InterruptHandler::Action> g_action{nullptr};
std::atomic<bool> g_interrupted{false};

BOOL WINAPI OnConsoleControl(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  const InterruptHandler::Action action = g_action.load();
  if (action == nullptr) return FALSE;
  if (g_interrupted.exchange(true)) {
    // The second one ends the program, as Ctrl-C always does, with the console as it was.
    if (HANDLE input = g_restore_input.load()) ::SetConsoleMode(input, g_restore_mode.load());
    return FALSE;
  }
  action();
  return TRUE;
}

bool WriteConsoleText(HANDLE output, std::wstring_view text) {
  while (!text.empty()) {
    DWORD written = 0;
    if (!::WriteConsoleW(output, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) || written == 0) {
      return false;
    }
    text.remove_prefix(written);
  }
  return true;
}

// The character a key press gives, as the terminal view reads it from a terminal: Enter is
// a newline, and Esc is Esc also from a console that gives it no character (Wine's on a
// terminal).  0 for a key that gives none (a shift, an arrow) and a half of a pair of
// UTF-16 surrogates, which no code page has a byte for.
wchar_t CharacterOf(const INPUT_RECORD& record) {
  if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) return 0;
  const wchar_t c = record.Event.KeyEvent.uChar.UnicodeChar;
  if (c == 0 && record.Event.KeyEvent.wVirtualKeyCode == VK_ESCAPE) return 0x1B;
  if (c >= 0xD800 && c <= 0xDFFF) return 0;
  return c == L'\r' ? L'\n' : c;
}

// A line being typed: its keys are echoed and edited here; the whole line comes at Enter.
// What `c` adds to what is read: nothing until the line ends.
std::string FeedLine(OpenConsole& console, wchar_t c) {
  if (c == L'\n') {
    (void)WriteConsoleText(console.output, L"\n");
    std::string line = CodePageFromWide(console.line).value_or(std::string());
    console.line.clear();
    console.line_bytes = 0;
    return line + "\n";
  }
  if (c == L'\b' || c == 0x7F) {
    if (!console.line.empty()) {
      console.line_bytes -= CodePageFromWide(console.line.substr(console.line.size() - 1)).value_or("").size();
      console.line.pop_back();
      (void)WriteConsoleText(console.output, L"\b \b");
    }
  } else if (c == 0x15) {  // Ctrl-U
    for (; !console.line.empty(); console.line.pop_back()) (void)WriteConsoleText(console.output, L"\b \b");
    console.line_bytes = 0;
  } else if (c >= 0x20) {
    const std::optional<std::string> bytes = CodePageFromWide(std::wstring_view(&c, 1));
    if (!bytes || console.line_bytes + bytes->size() > LongestLine) return {};
    console.line += c;
    console.line_bytes += bytes->size();
    (void)WriteConsoleText(console.output, std::wstring_view(&c, 1));
  }
  return {};
}

}  // namespace

bool IsTerminal(int fd) { return ConsoleOf(fd) != nullptr; }

int TerminalColumns(int fd) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  HANDLE console = ConsoleOf(fd);
  if (console == nullptr || !::GetConsoleScreenBufferInfo(console, &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

int OpenTerminal() {
  const auto open = [](const wchar_t* name) {
    HANDLE handle = ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
    return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
  };
  // A process without a console (a detached one, a service) has no terminal, nor has one
  // whose console takes no keys (Wine's, where it has no terminal to read).
  HANDLE input = open(L"CONIN$");
  DWORD mode = 0;
  if (input != nullptr && !::GetConsoleMode(input, &mode)) {
    ::CloseHandle(input);
    input = nullptr;
  }
  HANDLE output = input != nullptr ? open(L"CONOUT$") : nullptr;
  const int fd = output != nullptr ? ::_open_osfhandle(reinterpret_cast<intptr_t>(input), _O_RDONLY | _O_BINARY) : -1;
  if (fd < 0) {
    if (input != nullptr) ::CloseHandle(input);
    if (output != nullptr) ::CloseHandle(output);
    return -1;
  }
  const std::lock_guard<std::mutex> hold(g_consoles_lock);
  OpenConsole& console = g_consoles[fd] = OpenConsole{};
  console.input = input;
  console.output = output;
  return fd;
}

void CloseTerminal(int fd) {
  if (fd < 0) return;
  {
    const std::lock_guard<std::mutex> hold(g_consoles_lock);
    const OpenConsole* console = Find(fd);
    if (console == nullptr) return;
    ::CloseHandle(console->output);
    g_consoles.erase(fd);
  }
  ::_close(fd);  // and the input handle with it
}

Waitable TerminalWaitable(int fd) {
  const std::lock_guard<std::mutex> hold(g_consoles_lock);
  const OpenConsole* console = Find(fd);
  return console != nullptr ? console->input : NoWaitable;
}

long ReadTerminal(int fd, char* buffer, size_t size) {
  const std::lock_guard<std::mutex> hold(g_consoles_lock);
  OpenConsole* found = Find(fd);
  if (found == nullptr) return 0;
  OpenConsole& console = *found;
  size_t length = 0;
  // One record at a time, and only while what it gives has room: what is left waits in the
  // console, whose input handle stays signalled for the next read.
  for (;;) {
    INPUT_RECORD record{};
    DWORD count = 0;
    if (!::PeekConsoleInputW(console.input, &record, 1, &count)) return static_cast<long>(length);
    if (count == 0) break;
    const wchar_t c = CharacterOf(record);
    const WORD repeats = c != 0 ? std::max<WORD>(record.Event.KeyEvent.wRepeatCount, 1) : 0;
    std::string given;
    if (!console.lines) {
      for (WORD n = 0; n < repeats; ++n) given += CodePageFromWide(std::wstring_view(&c, 1)).value_or("");
      if (length > 0 && length + given.size() > size) break;
    }
    if (!::ReadConsoleInputW(console.input, &record, 1, &count)) return static_cast<long>(length);
    if (console.lines) {
      // The keys of a line are taken as they come; the line comes whole at Enter, alone.
      for (WORD n = 0; n < repeats && given.empty(); ++n) given = FeedLine(console, c);
      if (!given.empty()) {
        given.resize(std::min(given.size(), size));
        given.copy(buffer, given.size());
        return static_cast<long>(given.size());
      }
      continue;
    }
    given.resize(std::min(given.size(), size - length));  // a key held down beyond the whole buffer
    given.copy(buffer + length, given.size());
    length += given.size();
  }
  // The events read gave nothing yet (a shift, a line still being typed): nothing waits.
  return length > 0 ? static_cast<long>(length) : -1;
}

bool WriteTerminal(int fd, std::string_view text) {
  HANDLE output = nullptr;
  {
    const std::lock_guard<std::mutex> hold(g_consoles_lock);
    const OpenConsole* console = Find(fd);
    if (console == nullptr) return false;
    output = console->output;
  }
  return WriteConsoleText(output, WideFromCodePage(text));
}

struct TerminalMode::Saved {
  HANDLE input = nullptr;
  DWORD mode = 0;
  // The ones an ending Ctrl-C put back before this mode, given back when it goes.
  HANDLE outer_input = nullptr;
  DWORD outer_mode = 0;
};

// Both kinds read key presses as they come, with Ctrl-C still a Ctrl-C and no echo: a
// typed line is echoed and edited by ReadTerminal.
TerminalMode::TerminalMode(int fd, Kind kind) {
  HANDLE input = TerminalWaitable(fd);
  DWORD mode = 0;
  if (input == nullptr || !::GetConsoleMode(input, &mode)) return;
  saved_ = std::make_unique<Saved>(Saved{input, mode, g_restore_input.load(), g_restore_mode.load()});
  {
    const std::lock_guard<std::mutex> hold(g_consoles_lock);
    if (OpenConsole* console = Find(fd)) console->lines = kind == Kind::Lines;
  }
  g_restore_mode.store(mode);
  g_restore_input.store(input);
  const DWORD keys = (mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_WINDOW_INPUT |
                                                 ENABLE_MOUSE_INPUT)) |
                     ENABLE_PROCESSED_INPUT;
  // As a terminal's settings are set: what was typed before the prompt is not taken.
  ::FlushConsoleInputBuffer(input);
  ::SetConsoleMode(input, keys);
}

TerminalMode::~TerminalMode() {
  if (!saved_) return;
  ::SetConsoleMode(saved_->input, saved_->mode);
  g_restore_input.store(saved_->outer_input);
  g_restore_mode.store(saved_->outer_mode);
}

struct InterruptHandler::Saved {};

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
