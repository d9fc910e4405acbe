#include "signals.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "signal_state.h"
#include "tidelnk/tidelnk_ext.h"

namespace tidelnk::cli {
namespace {

constexpr int HandledSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// The watch after the first signal looks this often; the tool ends itself after this many
// looks outside the library's calls.  The forced end's own last writes may take this long
// (stderr may be a pipe that nobody reads).
constexpr long LookMs = 100;
constexpr int LooksOutside = 5;
constexpr long LastWritesMs = 300;
constexpr int MaxFolderDepth = 4;
using signal_state::PathRoom;
using signal_state::RemovalSlots;

// Read by the signal handlers: plain values and lock-free atomics only.
std::atomic<int>& g_signals = signal_state::signals;
std::atomic<int>& g_first_signal = signal_state::first_signal;
std::atomic<bool>& g_end_at_once = signal_state::end_at_once;
std::atomic<int>& g_library_calls = signal_state::library_calls;
std::atomic<bool>& g_work_done = signal_state::work_done;
std::atomic<int> g_looks_outside{0};
std::atomic<bool> g_scratch_set{false};
char g_scratch[PathRoom];
std::atomic<int> g_terminal{-1};
termios g_terminal_settings{};
// The watch's timer, and the end under way once the forced end has begun.
timer_t g_watch{};
std::atomic<bool> g_watch_made{false};
std::atomic<bool> g_ending{false};
std::atomic<int> g_end_code{0};
std::atomic<bool> g_end_by_quit{false};
// The signal mask before the outermost SignalsHeld, and how many are alive.
sigset_t g_before_hold;
int g_holds = 0;

void WriteError(const char* text) { (void)!::write(STDERR_FILENO, text, std::strlen(text)); }

bool IsDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Removes what the folder open as `fd` holds, with system calls alone (a signal handler may
// run it).  Entries are read in pieces while others go, so the caller passes twice.
void EmptyFolder(int fd, int depth) {
  alignas(dirent64) char buffer[4096];
  for (;;) {
    const ssize_t count = ::getdents64(fd, buffer, sizeof buffer);
    if (count <= 0) return;
    for (ssize_t at = 0; at < count;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      at += entry->d_reclen;
      if (IsDotOrDotDot(entry->d_name) || ::unlinkat(fd, entry->d_name, 0) == 0) continue;
      if (errno != EISDIR || depth >= MaxFolderDepth) continue;
      const int inner = ::openat(fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (inner < 0) continue;
      for (int pass = 0; pass < 2; ++pass) {
        (void)::lseek(inner, 0, SEEK_SET);
        EmptyFolder(inner, depth + 1);
      }
      ::close(inner);
      (void)::unlinkat(fd, entry->d_name, AT_REMOVEDIR);
    }
  }
}

void RemoveScratchFolder() {
  if (!g_scratch_set.load()) return;
  const int fd = ::open(g_scratch, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    for (int pass = 0; pass < 2; ++pass) {
      (void)::lseek(fd, 0, SEEK_SET);
      EmptyFolder(fd, 0);
    }
    ::close(fd);
  }
  (void)::rmdir(g_scratch);
}

// The watch looks again `ms` from now.
void Watch(long ms) {
  if (!g_watch_made.load()) return;
  itimerspec when{};
  when.it_value.tv_sec = ms / 1000;
  when.it_value.tv_nsec = (ms % 1000) * 1000000;
  (void)::timer_settime(g_watch, 0, &when, nullptr);
}

[[noreturn]] void EndNow() {
  if (g_end_by_quit.load()) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigemptyset(&fallback.sa_mask);
    ::sigaction(SIGQUIT, &fallback, nullptr);
    sigset_t quit;
    ::sigemptyset(&quit);
    ::sigaddset(&quit, SIGQUIT);
    ::sigprocmask(SIG_UNBLOCK, &quit, nullptr);
    ::raise(SIGQUIT);
  }
  ::_exit(g_end_code.load());
}


void OnSignal(int signal_number) {
  const int saved_errno = errno;
  int none = 0;
  g_first_signal.compare_exchange_strong(none, signal_number);
  if (g_signals.fetch_add(1) >= 1 || g_end_at_once.load()) ForcedEnd(signal_number, "ended at once.");
  Watch(LookMs);
  (void)IRCANCEL();
  WriteError("\ntidelnk: cancelling (press Ctrl-C again to end at once) ...\n");
  errno = saved_errno;
}

// The watch after the first signal.  While a call of the library runs, the library ends it:
// the cancel is pressed again, for a call that began just as the signal came.  A tool that
// stays outside the library's calls for half a second waits in its own code, where it
// cannot look for the signal: it ends now.
void OnWatch(int) {
  const int saved_errno = errno;
  if (g_ending.load()) EndNow();
  if (const int signal_number = g_first_signal.load(); signal_number != 0) {
    if (g_library_calls.load() > 0) {
      (void)IRCANCEL();
    } else if (g_looks_outside.fetch_add(1) + 1 >= LooksOutside) {
      ForcedEnd(signal_number, "Cancelled.");
    }
    Watch(LookMs);
  }
  errno = saved_errno;
}

void MakeScratchFolder() {
  const char* base = std::getenv("TMPDIR");
  const std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/tidelnk-scratch-XXXXXX";
  if (pattern.size() >= PathRoom) return;
  std::strcpy(g_scratch, pattern.c_str());
  bool made = false;
  {
    // The folder is the forced end's to remove from the moment it exists.
    const SignalsHeld held;
    // Without a folder of its own the tool goes on: its scratch files then fail with a sentence.
    made = ::mkdtemp(g_scratch) != nullptr;
    if (made) g_scratch_set.store(true);
  }
  if (made) ::setenv("TMPDIR", g_scratch, 1);
}

}  // namespace

// A signal that comes after the work was done cancels nothing, and the end is a success.
[[noreturn]] void ForcedEnd(int signal_number, const char* what) {
  const bool done = g_work_done.load();
  g_end_code.store(done ? 0 : 128 + signal_number);
  g_end_by_quit.store(signal_number == SIGQUIT || g_first_signal.load() == SIGQUIT);
  g_ending.store(true);
  // Writes to a terminal that is stopped or a pipe that is full must not hold the end.
  Watch(LastWritesMs);
  if (const int terminal = g_terminal.load(); terminal >= 0) (void)::tcsetattr(terminal, TCSANOW, &g_terminal_settings);
  for (int slot = 0; slot < RemovalSlots; ++slot) {
    if (signal_state::removal_used[slot].load()) (void)::unlink(signal_state::removal_path[slot]);
  }
  RemoveScratchFolder();
  signal_state::SayHowTheRunEnded(done, what, WriteError);
  EndNow();
}

void InstallSignalHandlers() {
  // A write to a closed pipe or beyond the file-size limit fails with its errno, which the
  // tool reports, instead of ending the tool without a word.
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
  sigset_t taken;
  ::sigemptyset(&taken);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  ::sigemptyset(&action.sa_mask);
  for (const int signal_number : HandledSignals) ::sigaddset(&action.sa_mask, signal_number);
  action.sa_flags = SA_RESTART;
  for (const int signal_number : HandledSignals) {
    struct sigaction before {};
    if (::sigaction(signal_number, nullptr, &before) != 0 || before.sa_handler == SIG_IGN) continue;
    ::sigaction(signal_number, &action, nullptr);
    ::sigaddset(&taken, signal_number);
  }
  sigevent event{};
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = SIGALRM;
  if (::timer_create(CLOCK_MONOTONIC, &event, &g_watch) == 0) {
    struct sigaction watch {};
    watch.sa_handler = OnWatch;
    ::sigemptyset(&watch.sa_mask);
    // The watch may interrupt the forced end's own writes, itself called from the watch.
    watch.sa_flags = SA_RESTART | SA_NODEFER;
    ::sigaction(SIGALRM, &watch, nullptr);
    ::sigaddset(&taken, SIGALRM);
    g_watch_made.store(true);
  }
  ::sigprocmask(SIG_UNBLOCK, &taken, nullptr);
}

RunScope::RunScope() {
  // The terminal as it is now, put back by the forced end (a password prompt turns echo off).
  const int terminal = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal >= 0 && ::tcgetattr(terminal, &g_terminal_settings) == 0) {
    g_terminal.store(terminal);
  } else if (terminal >= 0) {
    ::close(terminal);
  }
  MakeScratchFolder();
}

RunScope::~RunScope() {
  // The folder counts as the forced end's until it is gone: one that comes meanwhile
  // finishes the removal.
  if (g_scratch_set.load()) {
    std::error_code error;
    std::filesystem::remove_all(g_scratch, error);
    g_scratch_set.store(false);
  }
  if (const int terminal = g_terminal.exchange(-1); terminal >= 0) ::close(terminal);
}

SignalsHeld::SignalsHeld() {
  sigset_t held;
  ::sigemptyset(&held);
  for (const int signal_number : HandledSignals) ::sigaddset(&held, signal_number);
  ::sigaddset(&held, SIGALRM);
  sigset_t before;
  ::sigprocmask(SIG_BLOCK, &held, &before);
  if (g_holds++ == 0) g_before_hold = before;
}

SignalsHeld::~SignalsHeld() {
  if (--g_holds == 0) ::sigprocmask(SIG_SETMASK, &g_before_hold, nullptr);
}

void FollowQuit() {
  if (SignalReceived() != SIGQUIT) return;
  g_end_code.store(128 + SIGQUIT);
  g_end_by_quit.store(true);
  EndNow();
}

}  // namespace tidelnk::cli
