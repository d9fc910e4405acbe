// The event loop: messages, descriptor sources, timers, blocking steps and the thread
// rule.  One file, longer than most, because every case shares the loop fixture and its
// virtual clock.
#include "platform/event_loop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "support/virtual_clock.h"

namespace tidelnk::platform {
namespace {

using test::UseVirtualClock;
using test::VirtualClock;

bool Never() { return false; }

// A hidden window that records the message numbers reaching it and runs an optional handler.
class Recorder : public MessageTarget {
 public:
  std::vector<uint16_t> seen;
  std::function<int32_t(uint16_t message, uint16_t wparam, uint32_t lparam)> on_message;

  int32_t WindowProc(uint16_t message, uint16_t wparam, uint32_t lparam) override {
    seen.push_back(message);
    return on_message ? on_message(message, wparam, lparam) : 0;
  }
};

struct Pipe {
  int rd = -1;
  int wr = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    rd = fds[0];
    wr = fds[1];
  }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  void Write() const {
    const char c = 'x';
    EXPECT_EQ(::write(wr, &c, 1), 1);
  }
  // Reads what is waiting; the number of bytes read.
  int Drain() const {
    char buf[64];
    int total = 0;
    for (ssize_t n; (n = ::read(rd, buf, sizeof buf)) > 0;) total += static_cast<int>(n);
    return total;
  }
  void CloseRead() {
    if (rd >= 0) ::close(rd);
    rd = -1;
  }
  void CloseWrite() {
    if (wr >= 0) ::close(wr);
    wr = -1;
  }
};

class EventLoopTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (EventLoop::SourceId id : sources_) loop.RemoveSource(id);
  }
  // Removed at the end of the test, so nothing leaks into the next one.
  EventLoop::SourceId Track(EventLoop::SourceId id) {
    sources_.push_back(id);
    return id;
  }

  EventLoop& loop = EventLoop::Current();
  VirtualClock clock{1000};
  UseVirtualClock use{clock};
  Recorder window;

 private:
  std::vector<EventLoop::SourceId> sources_;
};

TEST_F(EventLoopTest, PeekTakesMessagesInOrderAndDispatchReturnsTheResult) {
  window.on_message = [](uint16_t message, uint16_t wparam, uint32_t lparam) {
    return static_cast<int32_t>(message * 100 + wparam * 10 + lparam);
  };
  loop.PostMessage(&window, 1, 2, 3);
  loop.PostMessage(&window, 4, 5, 6);
  loop.PostQuitMessage(7);

  // A waiting message makes BlockUntil return at once, whatever the deadline.
  loop.BlockUntil(clock.Now() + 5000);
  loop.BlockUntil(std::nullopt);
  EXPECT_EQ(clock.Now(), 1000u);

  Message m;
  ASSERT_TRUE(loop.PeekMessage(m));
  EXPECT_EQ(m.target, &window);
  EXPECT_EQ(loop.DispatchMessage(m), 123);
  ASSERT_TRUE(loop.PeekMessage(m));
  EXPECT_EQ(loop.DispatchMessage(m), 456);
  ASSERT_TRUE(loop.PeekMessage(m));
  EXPECT_EQ(m.target, nullptr);
  EXPECT_EQ(m.message, WM_QUIT);
  EXPECT_EQ(m.lparam, 7u);
  EXPECT_EQ(loop.DispatchMessage(m), 0);  // no target: default handling
  EXPECT_FALSE(loop.PeekMessage(m));
  EXPECT_EQ(window.seen, (std::vector<uint16_t>{1, 4}));
  EXPECT_EQ(EventLoop::DefWindowProc(&window, 0x0010, 1, 2), 0);
}

TEST_F(EventLoopTest, WaitDispatchesEveryMessageBeforeLookingAtDone) {
  bool done = false;
  window.on_message = [&](uint16_t message, uint16_t, uint32_t) {
    if (message == 1) {
      done = true;                          // the end condition holds now...
      loop.PostMessage(&window, 3, 0, 0);   // ...but this one is still waiting
    }
    return 0;
  };
  loop.PostMessage(&window, 1, 0, 0);
  loop.PostMessage(&window, 2, 0, 0);

  std::vector<size_t> dispatched_when_done_tested;
  EXPECT_TRUE(WaitFor(1000, [&] {
    dispatched_when_done_tested.push_back(window.seen.size());
    return done;
  }));
  EXPECT_EQ(window.seen, (std::vector<uint16_t>{1, 2, 3}));
  EXPECT_EQ(dispatched_when_done_tested, std::vector<size_t>{3});
  EXPECT_EQ(clock.Now(), 1000u);
}

TEST_F(EventLoopTest, DeadlineAlreadyPassedStillDrainsTheQueue) {
  loop.PostMessage(&window, 1, 0, 0);
  loop.PostMessage(&window, 2, 0, 0);
  // A negative pause: the deadline lies in the past.
  EXPECT_FALSE(WaitFor(static_cast<uint32_t>(-5), Never));
  EXPECT_EQ(window.seen.size(), 2u);
  EXPECT_EQ(clock.Now(), 1000u);
}

TEST_F(EventLoopTest, DoneThatHoldsAsTheDeadlinePassesCounts) {
  bool done = false;
  // Due at the first tick past the deadline, the same moment at which the wait times out.
  Track(loop.AddTimer(clock.Now() + 101, [&] { done = true; }));
  EXPECT_TRUE(WaitFor(100, [&] { return done; }));
  EXPECT_EQ(clock.Now(), 1101u);
}

TEST_F(EventLoopTest, WaitWithoutDeadlineBlocksUntilASourceFires) {
  bool done = false;
  Track(loop.AddTimer(clock.Now() + 5000, [&] { loop.PostMessage(&window, 9, 0, 0); }));
  window.on_message = [&](uint16_t, uint16_t, uint32_t) {
    done = true;
    return 0;
  };
  EXPECT_TRUE(WaitUntil(std::nullopt, [&] { return done; }));
  EXPECT_EQ(clock.Now(), 6000u);
  EXPECT_LE(clock.BlockCalls(), 3);
}

TEST_F(EventLoopTest, DescriptorSourcePostsTheMessageThatEndsTheWait) {
  Pipe line;
  bool done = false;
  window.on_message = [&](uint16_t message, uint16_t, uint32_t) {
    if (message == WM_COMMNOTIFY) done = true;
    return 0;
  };
  std::vector<short> reported;
  Track(loop.AddSource(line.rd, SourceReadable, [&](short revents) {
    reported.push_back(revents);
    line.Drain();
    loop.PostMessage(&window, WM_COMMNOTIFY, 0, 1);
  }));
  // The far end answers 300 ms into the wait.
  Track(loop.AddTimer(clock.Now() + 300, [&] { line.Write(); }));

  EXPECT_TRUE(WaitFor(3000, [&] { return done; }));
  EXPECT_EQ(clock.Now(), 1300u);
  EXPECT_EQ(reported, std::vector<short>{SourceReadable});
}

TEST_F(EventLoopTest, AMovedTimerRunsAtItsNewTimeOnly) {
  std::vector<Tick> ran;
  const EventLoop::SourceId quiet = Track(loop.AddTimer(clock.Now() + 3, [&] { ran.push_back(clock.Now()); }));
  // Moved later twice, as bytes keep coming, then left alone.
  Track(loop.AddTimer(clock.Now() + 2, [&] { loop.MoveTimer(quiet, clock.Now() + 3); }));
  Track(loop.AddTimer(clock.Now() + 4, [&] { loop.MoveTimer(quiet, clock.Now() + 3); }));
  EXPECT_FALSE(WaitFor(20, [] { return false; }));
  EXPECT_EQ(ran, std::vector<Tick>{1007});
  loop.MoveTimer(quiet, clock.Now() + 1);  // it has run: nothing to move
  EXPECT_FALSE(WaitFor(5, [] { return false; }));
  EXPECT_EQ(ran.size(), 1u);
}

TEST_F(EventLoopTest, ADescriptorAddedAfterABlockingRoundIsLookedAtByTheNextLook) {
  Pipe line;
  bool served = false;
  Track(loop.AddSource(line.rd, SourceReadable, [&](short) {
    line.Drain();
    served = true;
  }));
  Track(loop.AddTimer(clock.Now() + 10, [&] { line.Write(); }));
  // The wait ends in the blocking round that serves the byte: the next look would be left
  // out, but for a descriptor that came since.
  EXPECT_TRUE(WaitFor(100, [&] { return served; }));
  Pipe other;
  other.Write();
  int other_served = 0;
  Track(loop.AddSource(other.rd, SourceReadable, [&](short) {
    other.Drain();
    ++other_served;
  }));
  Message message;
  EXPECT_FALSE(loop.PeekMessage(message));
  EXPECT_EQ(other_served, 1);
}

TEST_F(EventLoopTest, ErrorHangUpAndInvalidAreReportedWhateverTheEvents) {
  // What one round reports for `fd` watched with `events`.
  auto reported_for = [&](int fd, short events) {
    std::vector<short> reported;
    const EventLoop::SourceId id = loop.AddSource(fd, events, [&](short revents) { reported.push_back(revents); });
    DispatchWaitingMessages();
    loop.RemoveSource(id);
    return reported;
  };

  Pipe quiet;
  EXPECT_TRUE(reported_for(quiet.rd, SourceReadable).empty());
  EXPECT_EQ(reported_for(quiet.wr, SourceWritable), std::vector<short>{SourceWritable});

  Pipe hung_up;
  hung_up.CloseWrite();
  EXPECT_EQ(reported_for(hung_up.rd, 0), std::vector<short>{SourceHangUp});

  Pipe broken;
  broken.CloseRead();
  EXPECT_EQ(reported_for(broken.wr, 0), std::vector<short>{SourceError});

  // A descriptor closed while it is watched: reported once, then its source is gone.
  Pipe closed;
  std::vector<short> reported;
  const EventLoop::SourceId closed_id =
      Track(loop.AddSource(closed.rd, SourceReadable, [&](short revents) { reported.push_back(revents); }));
  ASSERT_NE(closed_id, 0u);
  closed.CloseRead();
  DispatchWaitingMessages();
  DispatchWaitingMessages();
  EXPECT_EQ(reported, std::vector<short>{SourceInvalid});

  // Events switched off are not reported any more.
  int writable = 0;
  const EventLoop::SourceId id = Track(loop.AddSource(quiet.wr, SourceWritable, [&](short) { ++writable; }));
  loop.SetSourceEvents(id, 0);
  DispatchWaitingMessages();
  EXPECT_EQ(writable, 0);
}

TEST_F(EventLoopTest, ADescriptorThatIsNotOpenIsRefused) {
  Pipe closed;
  const int stale_fd = closed.rd;
  closed.CloseRead();
  int runs = 0;
  for (const int fd : {stale_fd, -1}) {
    EXPECT_EQ(loop.AddSource(fd, SourceReadable, [&](short) { ++runs; }), 0u) << fd;
  }
  DispatchWaitingMessages();
  EXPECT_EQ(runs, 0);
}

TEST_F(EventLoopTest, AHangUpEndsTheSourceBeforeANestedWaitCanSeeItAgain) {
  Pipe line;
  line.CloseWrite();
  int runs = 0;
  const EventLoop::SourceId id = Track(loop.AddSource(line.rd, SourceReadable, [&](short revents) {
    EXPECT_EQ(revents & SourceHangUp, SourceHangUp);
    if (++runs == 1) WaitFor(10, Never);  // serves the loop again from inside the callback
  }));
  ASSERT_NE(id, 0u);
  WaitFor(50, Never);
  EXPECT_EQ(runs, 1);
}

TEST_F(EventLoopTest, SourcesRemovedOrSilencedByCallbacksDoNotRunAgain) {
  Pipe a, b, c;
  a.Write();
  b.Write();
  c.Write();  // all three readable in the same round
  int a_runs = 0, b_runs = 0, c_runs = 0;
  EventLoop::SourceId ida = 0, idb = 0, idc = 0;
  ida = Track(loop.AddSource(a.rd, SourceReadable, [&](short) {
    ++a_runs;
    loop.RemoveSource(ida);  // its own source, while it runs
    loop.RemoveSource(idb);  // and one later in this round
    loop.SetSourceEvents(idc, 0);
  }));
  idb = Track(loop.AddSource(b.rd, SourceReadable, [&](short) { ++b_runs; }));
  idc = Track(loop.AddSource(c.rd, SourceReadable, [&](short) { ++c_runs; }));
  DispatchWaitingMessages();
  DispatchWaitingMessages();
  EXPECT_EQ(a_runs, 1);
  EXPECT_EQ(b_runs, 0);
  EXPECT_EQ(c_runs, 0);

  const Tick now = clock.Now();
  std::vector<int> fired;
  EventLoop::SourceId t1 = 0, t2 = 0;
  t1 = Track(loop.AddTimer(now, [&] {
    fired.push_back(1);
    loop.CancelTimer(t1);  // already spent: harmless
    loop.CancelTimer(t2);  // due in this round too
  }));
  t2 = Track(loop.AddTimer(now, [&] { fired.push_back(2); }));
  Track(loop.AddTimer(now, [&] {
    fired.push_back(3);
    Track(loop.AddTimer(clock.Now(), [&] { fired.push_back(4); }));
  }));
  DispatchWaitingMessages();
  DispatchWaitingMessages();
  EXPECT_EQ(fired, (std::vector<int>{1, 3, 4}));
}

TEST_F(EventLoopTest, WaitsNestInsideHandlers) {
  bool inner_done = false, outer_done = false;
  bool inner_result = false, expired_result = true;
  window.on_message = [&](uint16_t message, uint16_t, uint32_t) {
    if (message == 1) {
      loop.PostMessage(&window, 2, 0, 0);
      inner_result = WaitFor(500, [&] { return inner_done; });
      expired_result = WaitFor(100, Never);  // virtual time passes inside the handler
      loop.PostMessage(&window, 3, 0, 0);
    }
    if (message == 2) inner_done = true;
    if (message == 3) outer_done = true;
    return 0;
  };
  loop.PostMessage(&window, 1, 0, 0);
  EXPECT_TRUE(WaitFor(1000, [&] { return outer_done; }));
  EXPECT_TRUE(inner_result);
  EXPECT_FALSE(expired_result);
  EXPECT_EQ(window.seen, (std::vector<uint16_t>{1, 2, 3}));
  EXPECT_EQ(clock.Now(), 1101u);
}

TEST_F(EventLoopTest, WaitNestedInASourceCallbackLeavesNoStaleReadiness) {
  Pipe a, b;
  a.Write();
  b.Write();
  int b_runs = 0, b_found_nothing = 0;
  Track(loop.AddSource(a.rd, SourceReadable, [&](short) {
    a.Drain();
    DispatchWaitingMessages();  // serves b in a nested round
  }));
  Track(loop.AddSource(b.rd, SourceReadable, [&](short) {
    ++b_runs;
    if (b.Drain() == 0) ++b_found_nothing;
  }));
  DispatchWaitingMessages();
  EXPECT_EQ(b_runs, 1);
  EXPECT_EQ(b_found_nothing, 0);
}

TEST_F(EventLoopTest, MessagesToADestroyedTargetAreDropped) {
  auto doomed = std::make_unique<Recorder>();
  auto gone = std::make_unique<Recorder>();
  loop.PostMessage(gone.get(), 5, 0, 0);
  gone.reset();  // before the wait
  loop.PostMessage(&window, 1, 0, 0);
  loop.PostMessage(doomed.get(), 2, 0, 0);
  loop.PostMessage(&window, 3, 0, 0);
  loop.PostMessage(doomed.get(), 4, 0, 0);
  window.on_message = [&](uint16_t message, uint16_t, uint32_t) {
    if (message == 1) doomed.reset();  // by a handler, during the wait
    return 0;
  };
  EXPECT_FALSE(WaitFor(10, Never));
  EXPECT_EQ(window.seen, (std::vector<uint16_t>{1, 3}));
}

// Block counted, on the real clock.
class CountingClock : public Clock {
 public:
  Tick Now() override { return SystemClock().Now(); }
  int Block(std::span<Watched> fds, int timeout_ms) override {
    ++calls;
    return SystemClock().Block(fds, timeout_ms);
  }
  int calls = 0;
};

TEST(EventLoopSystemClockTest, IdleWaitBlocksInsteadOfSpinning) {
  EventLoop& loop = EventLoop::Current();
  CountingClock counting;
  loop.SetClock(&counting);
  Pipe idle;  // watched, never ready
  const EventLoop::SourceId fd_id = loop.AddSource(idle.rd, SourceReadable, [](short) {});
  int timer_runs = 0;
  const EventLoop::SourceId timer_id = loop.AddTimer(loop.Now() + 100, [&] { ++timer_runs; });

  const auto start = std::chrono::steady_clock::now();
  const bool result = WaitFor(300, Never);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  loop.RemoveSource(fd_id);
  loop.CancelTimer(timer_id);
  loop.SetClock(nullptr);

  EXPECT_FALSE(result);
  EXPECT_EQ(timer_runs, 1);
  EXPECT_GE(elapsed, std::chrono::milliseconds(300));
  EXPECT_LE(counting.calls, 12);
}

TEST(EventLoopSystemClockTest, BytesThatComeWhileTheLoopBlocksCostOneRoundEach) {
  EventLoop& loop = EventLoop::Current();
  CountingClock counting;
  loop.SetClock(&counting);
  Pipe line;
  std::atomic<int> served{0};
  const EventLoop::SourceId fd_id = loop.AddSource(line.rd, SourceReadable, [&](short) {
    line.Drain();
    ++served;
  });
  // A byte every few milliseconds, each once the one before was served, as a paced line
  // brings them: the round that blocks serves it, and no look follows that round.
  constexpr int Bytes = 20;
  std::thread far_end([&] {
    for (int i = 0; i < Bytes; ++i) {
      while (served.load() < i) std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
      line.Write();
    }
  });
  const bool all = WaitFor(30000, [&] { return served.load() == Bytes; });
  far_end.join();
  loop.RemoveSource(fd_id);
  loop.SetClock(nullptr);

  EXPECT_TRUE(all);
  // One round for each byte, and the wait's first look; a look after every round would
  // double it.
  EXPECT_LE(counting.calls, Bytes + 3);
}

double ThreadCpuSeconds() {
  timespec now{};
  EXPECT_EQ(::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now), 0);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

TEST(EventLoopSystemClockTest, AHungUpDescriptorIsReportedOnceAndThenCostsNothing) {
  EventLoop& loop = EventLoop::Current();
  Pipe line;
  line.CloseWrite();
  std::vector<short> reported;
  const EventLoop::SourceId id = loop.AddSource(line.rd, SourceReadable, [&](short revents) {
    reported.push_back(revents);
  });
  ASSERT_NE(id, 0u);

  const double cpu_before = ThreadCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(WaitFor(200, Never));
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = ThreadCpuSeconds() - cpu_before;
  loop.RemoveSource(id);  // gone already: harmless

  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0] & SourceHangUp, SourceHangUp);
  EXPECT_GE(wall, 0.2);
  EXPECT_LT(cpu, wall / 4) << "the wait spun on the hung-up descriptor";
}

TEST(EventLoopSystemClockTest, BlockSitsOutTheWholeTimeAcrossSignals) {
  struct sigaction action = {};
  action.sa_handler = [](int) {};
  sigemptyset(&action.sa_mask);
  struct sigaction previous = {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

  const pthread_t waiter = pthread_self();
  std::thread interrupter([waiter] {
    for (int i = 0; i < 3; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
      pthread_kill(waiter, SIGUSR1);
    }
  });
  const auto start = std::chrono::steady_clock::now();
  const int rc = SystemClock().Block({}, 250);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  interrupter.join();
  sigaction(SIGUSR1, &previous, nullptr);

  EXPECT_EQ(rc, 0);
  EXPECT_GE(elapsed, std::chrono::milliseconds(250));
}

TEST(EventLoopSystemClockTest, TickFollowsTheMonotonicClock) {
  const Tick before = SystemClock().Now();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const uint32_t passed = SystemClock().Now() - before;
  EXPECT_GE(passed, 20u);
  EXPECT_LT(passed, 60000u);  // hang guard, not a speed figure
}

// Start ticks for the deadline arithmetic: ordinary, across 2^31 (where a signed
// comparison of tick and deadline breaks) and across the 2^32 wrap.
class WaitAcrossTheCounterTest : public ::testing::TestWithParam<Tick> {};

TEST_P(WaitAcrossTheCounterTest, DeadlinesAndTimersUseWrapSafeArithmetic) {
  const Tick start = GetParam();
  VirtualClock clock(start);
  UseVirtualClock use(clock);
  EventLoop& loop = EventLoop::Current();

  // Timers due together run in the order of their due ticks.
  std::vector<int> order;
  loop.AddTimer(start + 40000, [&] { order.push_back(2); });
  loop.AddTimer(start + 10000, [&] { order.push_back(1); });
  clock.Advance(50000);
  DispatchWaitingMessages();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));

  // A silent 61000 ms wait ends, with false, once the tick count is past the deadline,
  // having blocked rather than spun.
  clock.Set(start);
  const int blocks_before = clock.BlockCalls();
  EXPECT_FALSE(WaitFor(61000, Never));
  EXPECT_EQ(clock.Now() - start, 61001u);
  EXPECT_LE(clock.BlockCalls() - blocks_before, 2);

  // A timer half way through ends the wait at its own tick.
  clock.Set(start);
  bool done = false;
  loop.AddTimer(start + 30500, [&] { done = true; });
  EXPECT_TRUE(WaitFor(61000, [&] { return done; }));
  EXPECT_EQ(clock.Now() - start, 30500u);
}

INSTANTIATE_TEST_SUITE_P(StartTicks, WaitAcrossTheCounterTest,
                         ::testing::Values(Tick{0}, Tick{0x7FFFFFFF} - 30000, Tick{0xFFFFFFFF} - 30000,
                                           Tick{0xFFFFFFFF}));

TEST(EventLoopDeathTest, QuitMessageEndsTheProgramWithItsExitCode) {
  // Met in a wait, after the messages before it; nothing after the wait runs.
  EXPECT_EXIT(
      {
        Recorder window;
        window.on_message = [](uint16_t, uint16_t, uint32_t) {
          std::fputs("dispatched first\n", stderr);
          return 0;
        };
        EventLoop::Current().PostMessage(&window, 1, 0, 0);
        EventLoop::Current().PostQuitMessage(7);
        WaitFor(1000, Never);
        std::_Exit(99);
      },
      ::testing::ExitedWithCode(7), "dispatched first");

  // Posted by a handler, met in a wait nested inside another.
  EXPECT_EXIT(
      {
        Recorder window;
        window.on_message = [](uint16_t, uint16_t, uint32_t) {
          EventLoop::Current().PostQuitMessage(3);
          WaitFor(1000, Never);
          std::_Exit(98);
          return 0;
        };
        EventLoop::Current().PostMessage(&window, 1, 0, 0);
        WaitUntil(std::nullopt, Never);
        std::_Exit(99);
      },
      ::testing::ExitedWithCode(3), "");

  // Met while dispatching what waits, without a wait.
  EXPECT_EXIT(
      {
        EventLoop::Current().PostQuitMessage(5);
        DispatchWaitingMessages();
        std::_Exit(99);
      },
      ::testing::ExitedWithCode(5), "");
}

TEST(EventLoopDeathTest, LoopUsedByDestructorsAtExitIsSafe) {
  // Static objects are destroyed after the thread's loop at exit; one that still uses
  // the loop then (a port closing at unload) must find a working one.
  EXPECT_EXIT(
      {
        struct AtExit {
          EventLoop::SourceId id = 0;
          ~AtExit() {
            EventLoop& loop = EventLoop::Current();
            loop.RemoveSource(id);
            loop.PostMessage(nullptr, 1, 0, 0);
            DispatchWaitingMessages();
          }
        };
        static AtExit at_exit;
        at_exit.id = EventLoop::Current().AddTimer(0, [] {});
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(VirtualClockDeathTest, WaitsThatCouldNeverEndFailLoudly) {
  // Nothing to wait for and no time limit: a hang with the real clock.
  EXPECT_DEATH(
      {
        VirtualClock clock;
        UseVirtualClock use(clock);
        WaitUntil(std::nullopt, Never);
      },
      "deadlocked");
  // Blocking over and over with no time passing: a spin with the real clock.
  EXPECT_DEATH(
      {
        VirtualClock clock;
        for (;;) clock.Block({}, 0);
      },
      "spins");
}

TEST(EventLoopThreadTest, EachThreadHasItsOwnLoopAndTargetsMayOutliveIt) {
  EventLoop* main_loop = &EventLoop::Current();
  EventLoop* thread_loop = nullptr;
  std::thread([&] {
    // Made before this thread's loop, so destroyed after it at thread exit, with a
    // message still queued for it.
    thread_local Recorder outlives_loop;
    thread_loop = &EventLoop::Current();
    thread_loop->PostMessage(&outlives_loop, 1, 0, 0);
    // Made after the loop: destroyed first, taking its messages out of the live loop.
    thread_local Recorder dies_first;
    thread_loop->PostMessage(&dies_first, 2, 0, 0);
  }).join();
  EXPECT_NE(thread_loop, nullptr);
  EXPECT_NE(thread_loop, main_loop);
}

}  // namespace
}  // namespace tidelnk::platform
