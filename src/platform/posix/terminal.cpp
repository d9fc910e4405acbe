// Terminals over termios, and SIGINT over sigaction.  The settings to put back
// at an ending Ctrl-C live in plain globals that the signal handler reads.
#include "platform/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/retry.h"

namespace tidelnk::platform {
namespace {

// The terminal settings that an ending Ctrl-C puts back: those of the innermost live
// TerminalMode.  Written on the dialog's thread with SIGINT blocked, read by the handler.
termios g_restore_settings{};
int g_restore_fd = -1;

std::atomic<InterruptHandler::Action> g_on_interrupt{nullptr};
std::atomic<int> g_interrupts{0};
static_assert(std::atomic<InterruptHandler::Action>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

// Runs `change` with SIGINT held back, so that the handler never sees a half-made change.
template <typename Change>
void WithInterruptsHeld(Change change) {
  sigset_t interrupt;
  sigset_t before;
  ::sigemptyset(&interrupt);
  ::sigaddset(&interrupt, SIGINT);
  ::pthread_sigmask(SIG_BLOCK, &interrupt, &before);
  change();
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void OnInterrupt(int) {
  if (g_interrupts.fetch_add(1) == 0) {
    if (const InterruptHandler::Action action = g_on_interrupt.load()) action();
    return;
  }
  const int saved_errno = errno;
  if (g_restore_fd >= 0) ::tcsetattr(g_restore_fd, TCSANOW, &g_restore_settings);
  struct sigaction ending {};
  ending.sa_handler = SIG_DFL;
  ::sigemptyset(&ending.sa_mask);
  ::sigaction(SIGINT, &ending, nullptr);
  errno = saved_errno;
  ::raise(SIGINT);
}

}  // namespace

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

int TerminalColumns(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

int OpenTerminal() { return ::open("/dev/tty", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); }

void CloseTerminal(int fd) {
  if (fd >= 0) ::close(fd);
}

Waitable TerminalWaitable(int fd) { return fd; }

long ReadTerminal(int fd, char* buffer, size_t size) {
  const ssize_t n = RetryInterrupted([&] { return ::read(fd, buffer, size); });
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return -1;
  return n < 0 ? 0 : static_cast<long>(n);
}

bool WriteTerminal(int fd, std::string_view text) {
  int full_waits = 0;
  while (!text.empty()) {
    const ssize_t n = RetryInterrupted([&] { return ::write(fd, text.data(), text.size()); });
    if (n > 0) {
      text.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    // A terminal whose output stays full for a second (stopped by Ctrl-S) loses the rest.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && ++full_waits <= 10) {
      pollfd writable{fd, POLLOUT, 0};
      (void)RetryInterrupted([&] { return ::poll(&writable, 1, 100); });
      continue;
    }
    return false;
  }
  return true;
}

struct TerminalMode::Saved {
  int fd = -1;
  termios settings{};
  // The ones an ending Ctrl-C put back before this mode, given back when it goes.
  int outer_fd = -1;
  termios outer_settings{};
};

TerminalMode::TerminalMode(int fd, Kind kind) {
  termios settings{};
  if (::tcgetattr(fd, &settings) != 0) return;
  saved_ = std::make_unique<Saved>();
  saved_->fd = fd;
  saved_->settings = settings;
  if (kind == Kind::Keys) {
    settings.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL | ICANON));
    settings.c_lflag |= ISIG;
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    settings.c_cc[VSUSP] = _POSIX_VDISABLE;
  } else {
    settings.c_lflag |= ECHO | ICANON | ISIG;
  }
  WithInterruptsHeld([&] {
    saved_->outer_fd = g_restore_fd;
    saved_->outer_settings = g_restore_settings;
    g_restore_fd = fd;
    g_restore_settings = saved_->settings;
  });
  (void)RetryInterrupted([&] { return ::tcsetattr(fd, TCSAFLUSH, &settings); });
}

TerminalMode::~TerminalMode() {
  if (!saved_) return;
  (void)RetryInterrupted([&] { return ::tcsetattr(saved_->fd, TCSANOW, &saved_->settings); });
  WithInterruptsHeld([&] {
    g_restore_fd = saved_->outer_fd;
    g_restore_settings = saved_->outer_settings;
  });
}

struct InterruptHandler::Saved {
  struct sigaction action {};
  Action on_interrupt = nullptr;
  int interrupts = 0;
};

InterruptHandler::InterruptHandler(Action on_interrupt) {
  struct sigaction current {};
  if (::sigaction(SIGINT, nullptr, &current) != 0) return;
  // Ours from an outer handler is taken over; the program's own handler, or SIG_IGN, stays.
  const bool ours = (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == OnInterrupt;
  if (!ours && current.sa_handler != SIG_DFL) return;
  saved_ = std::make_unique<Saved>();
  WithInterruptsHeld([&] {
    saved_->action = current;
    saved_->on_interrupt = g_on_interrupt.load();
    saved_->interrupts = g_interrupts.load();
    g_on_interrupt.store(on_interrupt);
    g_interrupts.store(0);
    struct sigaction handler {};
    handler.sa_handler = OnInterrupt;
    ::sigemptyset(&handler.sa_mask);
    handler.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &handler, nullptr);
  });
}

InterruptHandler::~InterruptHandler() {
  if (!saved_) return;
  WithInterruptsHeld([&] {
    ::sigaction(SIGINT, &saved_->action, nullptr);
    g_on_interrupt.store(saved_->on_interrupt);
    g_interrupts.store(saved_->interrupts);
  });
}

}  // namespace tidelnk::platform
