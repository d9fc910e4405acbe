/*
 * Checks that a call is repeated as long as it returns -1 with errno set to EINTR, and that the
 * last result and errno reach the caller. A lambda plays a script of results and counts its calls.
 */
#include "platform/retry.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

namespace tidelnk::platform {
namespace {

// A call that gives the results of `script` in turn, each with its errno.
struct Step {
  int rc;
  int error;
};

TEST(RetryInterrupted, RetriesOnlyInterruptedCalls) {
  struct Case {
    const char* what;
    std::vector<Step> script;
    int rc, error;
    size_t calls;
  };
  const Case cases[] = {
      {"success at once", {{7, 0}}, 7, 0, 1},
      {"interrupted twice, then through", {{-1, EINTR}, {-1, EINTR}, {3, 0}}, 3, 0, 3},
      {"interrupted, then a real error", {{-1, EINTR}, {-1, EIO}}, -1, EIO, 2},
      {"another error is not retried", {{-1, EAGAIN}, {5, 0}}, -1, EAGAIN, 1},
      {"0 with a stale EINTR is a result", {{0, EINTR}, {9, 0}}, 0, EINTR, 1},
  };
  for (const Case& c : cases) {
    size_t calls = 0;
    const int rc = RetryInterrupted([&] {
      // One call too many would take the next step and show its result, such as the 5 scripted
      // after EAGAIN.
      const Step& step = c.script[calls++];
      errno = step.error;
      return step.rc;
    });
    EXPECT_EQ(rc, c.rc) << c.what;
    EXPECT_EQ(errno, c.error) << c.what;
    EXPECT_EQ(calls, c.calls) << c.what;
  }
}

}  // namespace
}  // namespace tidelnk::platform
