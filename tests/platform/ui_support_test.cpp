// What the dialogs' views need of the platform: a blocking step that a GUI
// toolkit takes over, the wake-up a signal handler raises, and the terminal's
// modes with Ctrl-C turned into a Cancel.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/async_wake.h"
#include "platform/event_loop.h"
#include "platform/terminal.h"

namespace tidelnk::platform {
namespace {

// A blocking step that records what the loop asks of it and blocks as the system clock
// does; `early` makes it return at once, as a toolkit does after serving an event of its own.
class RecordingStep final : public BlockingStep {
 public:
  // The descriptors are copied, since the span handed to Block is only a view of the caller's
  // list.
  struct Call {
    std::vector<int> fds;
    int timeout_ms;
  };
  std::vector<Call> calls;
  std::function<void()> early;

  int Block(std::span<Watched> fds, int timeout_ms) override {
    Call call{{}, timeout_ms};
    for (const auto& fd : fds) call.fds.push_back(fd.waitable);
    calls.push_back(call);
    // Returns 0 without polling, so the loop learns of no ready descriptor and must check its own
    // condition again.
    if (early) {
      early();
      return 0;
    }
    return SystemClock().Block(fds, timeout_ms);
  }
};

class BlockingStepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    read_end_ = fds[0];
    write_end_ = fds[1];
    loop_.SetBlockingStep(&step_);
  }
  void TearDown() override {
    // The loop outlives the test while `step_` does not, so the pointer has to be taken back here.
    loop_.SetBlockingStep(nullptr);
    ::close(read_end_);
    ::close(write_end_);
  }

  EventLoop& loop_ = EventLoop::Current();
  RecordingStep step_;
  int read_end_ = -1;
  int write_end_ = -1;
};

TEST_F(BlockingStepTest, ServesTheLoopsLooksAndWaitsWithItsDescriptors) {
  bool read = false;
  // Reading the byte empties the pipe, so the source is not ready again. The callback refers to a
  // local variable and is therefore removed before the test ends.
  const auto source = loop_.AddSource(read_end_, SourceReadable, [&](short) {
    char c;
    read = ::read(read_end_, &c, 1) == 1;
  });
  ASSERT_NE(source, 0u);
  ASSERT_EQ(::write(write_end_, "x", 1), 1);
  EXPECT_TRUE(WaitFor(1000, [&] { return read; }));
  ASSERT_FALSE(step_.calls.empty());
  EXPECT_EQ(step_.calls.front().fds, std::vector<int>{read_end_});
  EXPECT_EQ(step_.calls.front().timeout_ms, 0) << "the first look, before the wait blocks";
  loop_.RemoveSource(source);

  // Timers keep working: the step is asked to block no longer than the next one.
  bool fired = false;
  // Leaves only the calls of the timer's wait. The last of them may block for about the 30 ms that
  // the timer needs, not for the 5000 ms that WaitFor allows.
  step_.calls.clear();
  loop_.AddTimer(loop_.Now() + 30, [&] { fired = true; });
  EXPECT_TRUE(WaitFor(5000, [&] { return fired; }));
  ASSERT_FALSE(step_.calls.empty());
  EXPECT_LE(step_.calls.back().timeout_ms, 31);
}

TEST_F(BlockingStepTest, AStepThatReturnsEarlyMakesTheWaitLookAtItsEndAgain) {
  bool clicked = false;
  // The first Block sets the flag. A wait that did not test its condition after that would hang,
  // having no deadline.
  step_.early = [&] { clicked = true; };
  // No deadline and nothing ready: only the early return can end this wait.
  EXPECT_TRUE(WaitUntil(std::nullopt, [&] { return clicked; }));
}

TEST_F(BlockingStepTest, TakingTheStepAwayGivesTheClockItsStepBack) {
  EXPECT_EQ(loop_.CurrentBlockingStep(), &step_);
  loop_.SetBlockingStep(nullptr);
  EXPECT_EQ(loop_.CurrentBlockingStep(), nullptr);
  // The wait still runs out its 20 ms, now on the system clock, and the recorder sees none of it.
  EXPECT_FALSE(WaitFor(20, [] { return false; }));
  EXPECT_TRUE(step_.calls.empty());
}

// A timeout of 0 asks for the state at this moment and consumes nothing, so it can be repeated
// between raises and clears.
bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}

void RaiseOnSignal(int) { RaiseAsyncWake(); }

TEST(AsyncWake, ARaiseMakesTheDescriptorReadableUntilCleared) {
  const int fd = PrepareAsyncWake();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(PrepareAsyncWake(), fd) << "one for the process";
  // The descriptor is shared by the whole process, so a raise left from earlier is dropped first.
  ClearAsyncWake();
  EXPECT_FALSE(Readable(fd));
  RaiseAsyncWake();
  RaiseAsyncWake();
  EXPECT_TRUE(Readable(fd));
  ClearAsyncWake();
  EXPECT_FALSE(Readable(fd)) << "one clear takes back every raise";

  struct sigaction handler {};
  handler.sa_handler = RaiseOnSignal;
  ::sigemptyset(&handler.sa_mask);
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGUSR2, &handler, &before), 0);
  // An arbitrary marker value. raise() returns only after the handler has run in this thread, so
  // the check that follows sees what the handler left.
  errno = EDOM;
  ::raise(SIGUSR2);
  EXPECT_EQ(errno, EDOM) << "the handler leaves errno as it found it";
  EXPECT_TRUE(Readable(fd));
  ClearAsyncWake();
  ::sigaction(SIGUSR2, &before, nullptr);
}

// A terminal of the test's own, so the modes can be changed without touching the one the tests run
// in. O_NOCTTY keeps it from becoming the controlling terminal, and the slave can be opened only
// after grantpt and unlockpt.
struct Pty {
  int master = -1;
  int slave = -1;
  Pty() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(master, 0);
    EXPECT_EQ(::grantpt(master), 0);
    EXPECT_EQ(::unlockpt(master), 0);
    slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(slave, 0);
  }
  ~Pty() {
    ::close(slave);
    ::close(master);
  }
  tcflag_t LocalFlags() const {
    termios settings{};
    EXPECT_EQ(::tcgetattr(slave, &settings), 0);
    return settings.c_lflag;
  }
};

TEST(TerminalMode, KeysTurnEchoAndLineEditingOffAndTheSettingsComeBack) {
  Pty pty;
  const tcflag_t before = pty.LocalFlags();
  // With echo already off, the check below would prove nothing.
  ASSERT_NE(before & ECHO, 0u);
  {
    TerminalMode keys(pty.slave, TerminalMode::Kind::Keys);
    EXPECT_EQ(pty.LocalFlags() & (ECHO | ICANON), 0u);
    EXPECT_NE(pty.LocalFlags() & ISIG, 0u) << "Ctrl-C still interrupts";
  }
  EXPECT_EQ(pty.LocalFlags(), before);
}

// Global because the action takes no argument, and atomic because it is changed from within a
// signal handler.
std::atomic<int> g_interrupts{0};
void CountInterrupt() noexcept { ++g_interrupts; }

TEST(InterruptHandler, TheFirstCtrlCRunsTheActionAndAProgramsOwnDispositionStays) {
  g_interrupts = 0;
  {
    InterruptHandler handler(CountInterrupt);
    ::raise(SIGINT);
    EXPECT_EQ(g_interrupts, 1);
  }
  struct sigaction now {};
  ::sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL) << "put back when the handler goes";

  ::signal(SIGINT, SIG_IGN);
  {
    InterruptHandler handler(CountInterrupt);
    ::raise(SIGINT);
  }
  // Still the 1 from the first block: the second raise neither ran the action nor ended the
  // program.
  EXPECT_EQ(g_interrupts, 1) << "a program that ignores Ctrl-C keeps ignoring it";
  ::signal(SIGINT, SIG_DFL);
}

TEST(InterruptHandlerDeathTest, TheSecondCtrlCEndsTheProgramWithTheTerminalPutBack) {
  Pty pty;
  const tcflag_t before = pty.LocalFlags();
  // Runs in a child process that shares the pty. The first SIGINT only counts; the second must
  // kill, as surviving it would reach _exit(0) and fail the match.
  EXPECT_EXIT(
      {
        TerminalMode keys(pty.slave, TerminalMode::Kind::Keys);
        InterruptHandler handler(CountInterrupt);
        ::raise(SIGINT);
        ::raise(SIGINT);
        ::_exit(0);
      },
      ::testing::KilledBySignal(SIGINT), "");
  // A process killed by a signal runs no destructors, so the settings must have been put back
  // while the second signal was handled.
  EXPECT_EQ(pty.LocalFlags(), before) << "echo is back on for the shell";
}

}  // namespace
}  // namespace tidelnk::platform
