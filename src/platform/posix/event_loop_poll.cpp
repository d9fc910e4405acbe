// The event loop's system part on Linux: steady_clock for the ticks, poll() for the
// blocking step, and no message queue of the system's own.
#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <thread>
#include <vector>

#include "platform/event_loop_system.h"
#include "platform/retry.h"

namespace tidelnk::platform {

static_assert(SourceReadable == POLLIN && SourceWritable == POLLOUT && SourceError == POLLERR &&
              SourceHangUp == POLLHUP && SourceInvalid == POLLNVAL);

namespace {

// What is left until `end` of a wait of `timeout_ms` (-1: no limit, 0: just a look),
// rounded up so that the wait never ends before the time asked for.
int RemainingMs(std::chrono::steady_clock::time_point end, int timeout_ms) {
  using namespace std::chrono;
  if (timeout_ms <= 0) return timeout_ms;
  const auto left = duration_cast<microseconds>(end - steady_clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<int64_t>((left + 999) / 1000, INT_MAX));
}

class PollClock final : public Clock {
 public:
  Tick Now() override {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    return static_cast<Tick>(static_cast<uint64_t>(ms));
  }

  int Block(std::span<Watched> fds, int timeout_ms) override {
    std::vector<pollfd> polled(fds.size());
    for (size_t i = 0; i < fds.size(); ++i) polled[i] = pollfd{fds[i].waitable, fds[i].events, 0};
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
    // A signal cuts the poll short; the retry waits out only what is left of the time.
    const int rc = RetryInterrupted([&] {
      return ::poll(polled.data(), static_cast<nfds_t>(polled.size()), RemainingMs(end, timeout_ms));
    });
    if (rc < 0) {
      // poll() itself failed (out of memory, too many descriptors).  Let the time pass
      // anyway, so that a caller that goes round again does not spin.
      const int pause_ms = timeout_ms < 0 ? 10 : std::min(timeout_ms, 10);
      std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
      for (auto& fd : fds) fd.revents = 0;
      return -1;
    }
    for (size_t i = 0; i < fds.size(); ++i) fds[i].revents = polled[i].revents;
    return rc;
  }
};

}  // namespace

Clock& SystemClock() {
  // Never destroyed: loops made during exit may still read it.
  static Clock* const clock = new PollClock;
  return *clock;
}

bool CanWait(Waitable fd) { return fd >= 0 && ::fcntl(fd, F_GETFD) >= 0; }

bool TakeSystemMessage(Message&) { return false; }

}  // namespace tidelnk::platform
