#include "signals.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "tidelnk/tidelnk_ext.h"

namespace tidelnk::cli {
namespace {

constexpr int HandledSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int RemovalSlots = 8;
constexpr size_t PathRoom = 4096;
constexpr int MaxFolderDepth = 4;

// Read by the signal handler: plain values and lock-free atomics only.
std::atomic<int> g_signals{0};
std::atomic<int> g_first_signal{0};
std::atomic<bool> g_end_at_once{false};
std::atomic<bool> g_removal_used[RemovalSlots];
char g_removal_path[RemovalSlots][PathRoom];
std::atomic<bool> g_scratch_set{false};
char g_scratch[PathRoom];
int g_terminal = -1;
termios g_terminal_settings{};
struct sigaction g_previous[std::size(HandledSignals)];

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

[[noreturn]] void ForcedEnd(int signal_number) {
  if (g_terminal >= 0) (void)::tcsetattr(g_terminal, TCSANOW, &g_terminal_settings);
  for (int slot = 0; slot < RemovalSlots; ++slot) {
    if (g_removal_used[slot].load()) (void)::unlink(g_removal_path[slot]);
  }
  RemoveScratchFolder();
  WriteError("\ntidelnk: ended at once.\n");
  ::_exit(128 + signal_number);
}

void OnSignal(int signal_number) {
  const int saved_errno = errno;
  int none = 0;
  g_first_signal.compare_exchange_strong(none, signal_number);
  if (g_signals.fetch_add(1) >= 1 || g_end_at_once.load()) ForcedEnd(signal_number);
  (void)IRCANCEL();
  WriteError("\ntidelnk: cancelling (press Ctrl-C again to end at once) ...\n");
  errno = saved_errno;
}

void MakeScratchFolder() {
  const char* base = std::getenv("TMPDIR");
  const std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/tidelnk-scratch-XXXXXX";
  if (pattern.size() >= PathRoom) return;
  std::strcpy(g_scratch, pattern.c_str());
  // Without a folder of its own the tool goes on: its scratch files then fail with a sentence.
  if (::mkdtemp(g_scratch) == nullptr) return;
  g_scratch_set.store(true);
  ::setenv("TMPDIR", g_scratch, 1);
}

}  // namespace

SignalScope::SignalScope() {
  g_signals.store(0);
  g_first_signal.store(0);
  // A write to a closed pipe or beyond the file-size limit fails with its errno, which the
  // tool reports, instead of ending the tool without a word.
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
  // The terminal as it is now, put back by the forced end (a password prompt turns echo off).
  g_terminal = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (g_terminal >= 0 && ::tcgetattr(g_terminal, &g_terminal_settings) != 0) {
    ::close(g_terminal);
    g_terminal = -1;
  }
  MakeScratchFolder();
  struct sigaction action {};
  action.sa_handler = OnSignal;
  ::sigemptyset(&action.sa_mask);
  for (const int signal_number : HandledSignals) ::sigaddset(&action.sa_mask, signal_number);
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < std::size(HandledSignals); ++i) ::sigaction(HandledSignals[i], &action, &g_previous[i]);
}

SignalScope::~SignalScope() {
  for (size_t i = 0; i < std::size(HandledSignals); ++i) ::sigaction(HandledSignals[i], &g_previous[i], nullptr);
  if (g_scratch_set.exchange(false)) {
    std::error_code error;
    std::filesystem::remove_all(g_scratch, error);
  }
  if (g_terminal >= 0) ::close(g_terminal);
  g_terminal = -1;
}

int SignalReceived() { return g_first_signal.load(); }

EndAtOnceScope::EndAtOnceScope() {
  g_end_at_once.store(true);
  if (const int signal_number = SignalReceived()) ForcedEnd(signal_number);
}

EndAtOnceScope::~EndAtOnceScope() { g_end_at_once.store(false); }

RemovalOnForcedEnd::RemovalOnForcedEnd(const char* path) {
  if (path == nullptr || std::strlen(path) >= PathRoom) return;
  for (int slot = 0; slot < RemovalSlots; ++slot) {
    if (g_removal_used[slot].load()) continue;
    std::strcpy(g_removal_path[slot], path);
    g_removal_used[slot].store(true);
    slot_ = slot;
    return;
  }
}

RemovalOnForcedEnd::~RemovalOnForcedEnd() {
  if (slot_ >= 0) g_removal_used[slot_].store(false);
}

}  // namespace tidelnk::cli
