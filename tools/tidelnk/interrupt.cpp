/*
 * Turns the first Ctrl-C into a request to cancel and the second into an immediate end.
 * InterruptGuard installs the handler and saves the terminal settings; within an EndAtOnceScope
 * even the first Ctrl-C ends the tool. The state is global because a signal handler receives no
 * context.
 */
#include "interrupt.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "exit_codes.h"
#include "tidelnk/tidelnk_ext.h"

namespace tidelnk::cli {
namespace {

// Read by the signal handler: plain values and lock-free atomics only.
std::atomic<int> g_interrupts{0};
std::atomic<bool> g_end_at_once{false};
std::atomic<bool> g_removal_set{false};
char g_removal[4096];
int g_terminal = -1;
termios g_terminal_settings{};
struct sigaction g_previous {};

void WriteError(const char* text) { (void)!::write(STDERR_FILENO, text, std::strlen(text)); }

// Uses only calls allowed in a signal handler. _exit runs no destructors, so the terminal and the
// temporary file are seen to here.
[[noreturn]] void EndNow() {
  if (g_terminal >= 0) (void)::tcsetattr(g_terminal, TCSANOW, &g_terminal_settings);
  if (g_removal_set.load()) (void)::unlink(g_removal);
  WriteError("\ntidelnk: cancelled.\n");
  ::_exit(ExitCancelled);
}

void OnInterrupt(int) {
  const int count = g_interrupts.fetch_add(1) + 1;
  if (count >= 2 || g_end_at_once.load()) EndNow();
  IRCANCEL();
  WriteError("\ntidelnk: cancelling (press Ctrl-C again to end at once) ...\n");
}

}  // namespace

InterruptGuard::InterruptGuard() {
  g_interrupts.store(0);
  // The terminal as it is now, put back by an ending Ctrl-C (a password prompt turns echo off).
  g_terminal = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (g_terminal >= 0 && ::tcgetattr(g_terminal, &g_terminal_settings) != 0) {
    ::close(g_terminal);
    g_terminal = -1;
  }
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  ::sigemptyset(&action.sa_mask);
  // Lets system calls that can be restarted resume after the first Ctrl-C rather than fail with
  // EINTR.
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, &g_previous);
}

InterruptGuard::~InterruptGuard() {
  ::sigaction(SIGINT, &g_previous, nullptr);
  if (g_terminal >= 0) ::close(g_terminal);
  g_terminal = -1;
}

bool Interrupted() { return g_interrupts.load() > 0; }

EndAtOnceScope::EndAtOnceScope() {
  // Set before the check, so a Ctrl-C at any moment is caught by the handler or by the line below.
  g_end_at_once.store(true);
  if (Interrupted()) EndNow();
}

EndAtOnceScope::~EndAtOnceScope() { g_end_at_once.store(false); }

void RemoveOnForcedEnd(const char* path) {
  // Cleared while the path is copied, so that the handler cannot unlink a half-written name. A
  // path too long for the buffer stays unregistered.
  g_removal_set.store(false);
  if (path == nullptr || std::strlen(path) >= sizeof g_removal) return;
  std::strcpy(g_removal, path);
  g_removal_set.store(true);
}

}  // namespace tidelnk::cli
