// A clock for tests on which time-outs pass at once.  Virtual milliseconds move only
// when the loop blocks with nothing ready (by the whole time-out) or when the test
// calls Advance; real descriptors are still polled, so pipes and ptys work.
//
//   tidelnk::test::VirtualClock clock(0xFFFFF000);   // start near the wrap
//   tidelnk::test::UseVirtualClock use(clock);        // installed on this thread's loop
//   EXPECT_FALSE(platform::WaitFor(2000, [] { return false; }));  // instant
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <span>

#include "platform/event_loop.h"

namespace tidelnk::test {

class VirtualClock : public platform::Clock {
 public:
  // How long a wait without a time limit may wait for a real descriptor (another
  // thread writing to it) before the test counts as deadlocked.
  static constexpr int UnlimitedWaitGuardMs = 10000;
  // Calls of Block in a row that let no time pass (nothing ready and no time-out, or a
  // descriptor that stays ready): far more than any wait makes, so reaching it means a
  // loop spins; on the real clock it would burn CPU until its deadline.
  static constexpr int SpinGuard = 2000000;

  explicit VirtualClock(platform::Tick start = 0) : now_(start) {}

  platform::Tick Now() override { return now_; }
  void Advance(uint32_t ms) {
    now_ += ms;
    blocks_without_time_ = 0;
  }
  void Set(platform::Tick now) {
    now_ = now;
    blocks_without_time_ = 0;
  }

  // Calls of Block so far, with or without a time-out: a wait that spins instead of
  // blocking shows up here as a large count.
  int BlockCalls() const { return block_calls_; }

  int Block(std::span<platform::Watched> fds, int timeout_ms) override {
    ++block_calls_;
    if (++blocks_without_time_ >= SpinGuard) Fail("the loop spins: Block keeps returning with no time passing");
    int ready = PollNow(fds, 0);
    if (ready != 0) return ready;
    if (timeout_ms > 0) {
      Advance(static_cast<uint32_t>(timeout_ms));
      return 0;
    }
    if (timeout_ms == 0) return 0;
    // No time limit: virtual time cannot end this, only a descriptor made ready by
    // someone else.  With none to wait for, the test would hang for ever.
    if (!fds.empty()) {
      ready = PollNow(fds, UnlimitedWaitGuardMs);
      if (ready != 0) return ready;
    }
    Fail("a wait without time limit and nothing that could end it: the test is deadlocked");
  }

 private:
  [[noreturn]] void Fail(const char* what) const {
    ADD_FAILURE() << "VirtualClock: " << what << " (virtual tick " << now_ << ")";
    std::fflush(stdout);
    std::fprintf(stderr, "VirtualClock: %s, aborting\n", what);
    std::abort();
  }

  // The real descriptors (or handles) as the system's own blocking step sees them.
  static int PollNow(std::span<platform::Watched> fds, int timeout_ms) {
    for (auto& fd : fds) fd.revents = 0;
    if (fds.empty()) return 0;
    return platform::SystemClock().Block(fds, timeout_ms);
  }

  platform::Tick now_;
  int block_calls_ = 0;
  int blocks_without_time_ = 0;
};

// Installs a virtual clock on the calling thread's loop for the life of this object,
// then puts the system clock back.
class UseVirtualClock {
 public:
  explicit UseVirtualClock(VirtualClock& clock) { platform::EventLoop::Current().SetClock(&clock); }
  UseVirtualClock(const UseVirtualClock&) = delete;
  UseVirtualClock& operator=(const UseVirtualClock&) = delete;
  ~UseVirtualClock() { platform::EventLoop::Current().SetClock(nullptr); }
};

}  // namespace tidelnk::test
