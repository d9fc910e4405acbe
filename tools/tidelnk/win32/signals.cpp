// Ctrl-C, Ctrl-Break and the console's close (and a logoff or shutdown) on Windows, through
// SetConsoleCtrlHandler: the system runs the handler on a thread of its own.  Ctrl-C and
// Ctrl-Break count as SIGINT (exit code 130), the close as SIGHUP (129).  The first one
// presses IRCANCEL, and a watch thread presses it again while a call of the library runs or
// ends the tool when it waits outside the library, as on Linux; the second one is the forced
// end: the console's input mode is put back, the temporary files and the scratch folder are
// removed, what was done is said, and the process ends at once.  The close gives a process
// a few seconds only: the handler waits for the cancelled run to end, then ends it itself.
// A file that the library has open when the forced end comes cannot be removed, as Windows
// keeps an open file: the next run of the tool removes what a run whose process ended left.
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "host_system.h"
#include "local_files.h"
#include "signal_state.h"
#include "signals.h"
#include "tidelnk/tidelnk_ext.h"
#include "windows_text.h"

namespace tidelnk::cli {
namespace {

constexpr int SignalHangUp = 1;
constexpr int SignalInterrupt = 2;
constexpr DWORD LookMs = 100;
constexpr int LooksOutside = 5;
// The system ends a process this long after its console closed; the handler ends it first.
constexpr DWORD CloseGraceMs = 3500;
using signal_state::RemovalSlots;

std::atomic<bool> g_scratch_set{false};
std::wstring g_scratch;
std::atomic<bool> g_console_mode_saved{false};
DWORD g_console_mode = 0;
std::atomic<bool> g_ending{false};
// SignalsHeld: the forced end, on the handler's thread, waits for the lock that the run's
// thread holds while it lives.
SRWLOCK g_hold = SRWLOCK_INIT;
std::atomic<DWORD> g_holder{0};
int g_holds = 0;

void WriteError(const char* text) {
  DWORD written = 0;
  (void)::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
}

void RemoveScratchFolder() {
  if (!g_scratch_set.exchange(false)) return;
  std::error_code error;
  std::filesystem::remove_all(g_scratch, error);
}

// The watch after the first signal: while a call of the library runs, the library ends it,
// and the cancel is pressed again for a call that began just as the signal came; a tool that
// stays outside the library's calls for half a second waits in its own code: it ends now.
void WatchAfterSignal(int signal_number) {
  int looks_outside = 0;
  for (;;) {
    ::Sleep(LookMs);
    if (signal_state::library_calls.load() > 0) {
      (void)IRCANCEL();
    } else if (++looks_outside >= LooksOutside) {
      ForcedEnd(signal_number, "Cancelled.");
    }
  }
}

BOOL WINAPI OnConsoleControl(DWORD event) {
  const bool interrupt = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
  const int signal_number = interrupt ? SignalInterrupt : SignalHangUp;
  int none = 0;
  signal_state::first_signal.compare_exchange_strong(none, signal_number);
  if (signal_state::signals.fetch_add(1) >= 1 || signal_state::end_at_once.load()) {
    ForcedEnd(signal_number, "ended at once.");
  }
  (void)IRCANCEL();
  if (interrupt) WriteError("\ntidelnk: cancelling (press Ctrl-C again to end at once) ...\n");
  std::thread(WatchAfterSignal, signal_number).detach();
  if (interrupt) return TRUE;
  // The console is going: the process has a few seconds, in which the cancelled run ends.
  ::Sleep(CloseGraceMs);
  ForcedEnd(signal_number, "Cancelled.");
}

constexpr const wchar_t* ScratchStem = L"tidelnk-scratch-";

// Whether the process `pid` has ended (or never was): a process that runs, or that this user
// may not see, counts as running.
bool ProcessEnded(DWORD pid) {
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) return ::GetLastError() == ERROR_INVALID_PARAMETER;
  const bool ended = ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  ::CloseHandle(process);
  return ended;
}

// A forced end cannot remove a file that the library still has open, as Windows keeps an open
// file: the scratch folders of runs whose process has ended ("tidelnk-scratch-PID-N") are
// removed by the next run.
void RemoveScratchOfEndedRuns(const std::wstring& base) {
  WIN32_FIND_DATAW found{};
  HANDLE search = ::FindFirstFileW((base + ScratchStem + L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = found.cFileName;
    const size_t digits = name.find_first_not_of(L"0123456789", std::wcslen(ScratchStem));
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || digits == std::wcslen(ScratchStem) ||
        digits == std::wstring::npos || name[digits] != L'-') {
      continue;
    }
    const unsigned long pid = std::wcstoul(name.c_str() + std::wcslen(ScratchStem), nullptr, 10);
    if (pid == ::GetCurrentProcessId() || !ProcessEnded(static_cast<DWORD>(pid))) continue;
    std::error_code error;
    std::filesystem::remove_all(base + name, error);
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
}

// In $TMPDIR when it is set, as on Linux, else in GetTempPath's folder.
void MakeScratchFolder() {
  const std::wstring base = WideOf(TemporaryFolder()) + L"\\";
  RemoveScratchOfEndedRuns(base);
  std::random_device random;
  const std::wstring own = base + ScratchStem + std::to_wstring(::GetCurrentProcessId()) + L"-";
  // Without a folder of its own the tool goes on: its scratch files then fail with a sentence.
  for (int tries = 0; tries < 100; ++tries) {
    const std::wstring folder = own + std::to_wstring(random());
    if (::CreateDirectoryW(folder.c_str(), nullptr)) {
      g_scratch = folder;
      g_scratch_set.store(true);
      // The library's scratch files (GetTempPath) and the tool's own go there.
      const std::string shown = CodePageOf(folder);
      for (const char* name : {"TMPDIR", "TMP", "TEMP"}) SetEnvironment(name, shown);
      return;
    }
    if (::GetLastError() != ERROR_ALREADY_EXISTS) return;
  }
}

}  // namespace

// A signal that comes after the work was done cancels nothing, and the end is a success.
[[noreturn]] void ForcedEnd(int signal_number, const char* what) {
  // Only one thread ends the process; another that gets here waits for it.
  if (g_ending.exchange(true)) {
    for (;;) ::Sleep(INFINITE);
  }
  if (g_holder.load() != ::GetCurrentThreadId()) ::AcquireSRWLockExclusive(&g_hold);
  const bool done = signal_state::work_done.load();
  if (g_console_mode_saved.load()) (void)::SetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), g_console_mode);
  for (int slot = 0; slot < RemovalSlots; ++slot) {
    if (signal_state::removal_used[slot].load()) (void)::DeleteFileW(WideOf(signal_state::removal_path[slot]).c_str());
  }
  RemoveScratchFolder();
  signal_state::SayHowTheRunEnded(done, what, WriteError);
  // At once, as _exit does on Linux: the library's thread is not waited for.
  ::TerminateProcess(::GetCurrentProcess(), done ? 0 : 128 + signal_number);
  for (;;) ::Sleep(INFINITE);
}

void InstallSignalHandlers() {
  // A Ctrl-C that the console was told to ignore (a program started so) stays ignored.
  (void)::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

RunScope::RunScope() {
  // The console's input as it is now, put back by the forced end (a prompt turns echo off).
  DWORD mode = 0;
  if (::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode)) {
    g_console_mode = mode;
    g_console_mode_saved.store(true);
  }
  MakeScratchFolder();
}

RunScope::~RunScope() {
  RemoveScratchFolder();
  g_console_mode_saved.store(false);
}

SignalsHeld::SignalsHeld() {
  if (g_holds++ > 0) return;
  ::AcquireSRWLockExclusive(&g_hold);
  g_holder.store(::GetCurrentThreadId());
}

SignalsHeld::~SignalsHeld() {
  if (--g_holds > 0) return;
  g_holder.store(0);
  ::ReleaseSRWLockExclusive(&g_hold);
}

// Windows has no SIGQUIT.
void FollowQuit() {}

}  // namespace tidelnk::cli
