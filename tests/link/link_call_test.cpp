// The call of the link and its cancel: a request is made on the loop's thread
// at its next turn; one that no running call takes cancels the next call at
// its start, and none reaches two calls.
#include "link/link_call.h"

#include <gtest/gtest.h>

#include <functional>

#include "link/link_state.h"
#include "platform/event_loop.h"

namespace tidelnk {
namespace {

// Lets the loop turn a few times without blocking for long.
void TurnLoop() { (void)platform::WaitFor(20, [] { return false; }); }

TEST(LinkCall, ARequestThatNoRunningCallTakesCancelsTheNextCallAtItsStart) {
  const struct {
    const char* when;
    std::function<void()> ask;
    bool next_cancelled;
  } cases[] = {
      {"between calls", [] { EXPECT_FALSE(RequestCallCancel(true)); }, true},
      {"between calls, taken by a dialog up", [] { EXPECT_FALSE(RequestCallCancel(false)); }, false},
      {"while a call waits",
       [] {
         const CallScope call;
         EXPECT_TRUE(RequestCallCancel(true));
         EXPECT_FALSE(CallCancelHeld()) << "made at the loop's turn, not inside the request";
         TurnLoop();
         EXPECT_TRUE(CallCancelHeld());
         EXPECT_FALSE(call.CancelledAtStart());
       },
       false},
      {"as a call returns, after its last wait",
       [] {
         const CallScope call;
         EXPECT_TRUE(RequestCallCancel(true));
       },
       true},
      {"again for a call already cancelled",
       [] {
         const CallScope call;
         CancelCall();
         EXPECT_TRUE(RequestCallCancel(true));
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    c.ask();
    {
      const CallScope next;
      EXPECT_EQ(next.CancelledAtStart(), c.next_cancelled);
      EXPECT_EQ(CallCancelHeld(), c.next_cancelled);
      EXPECT_EQ(CallCancelled(), c.next_cancelled);
      EXPECT_EQ(Link.RxCancel == 1 && Link.TxCancel == 1, c.next_cancelled) << "its operation stops";
    }
    EXPECT_EQ(CallCancelled(), c.next_cancelled) << "said until the next call starts";
    const CallScope after;
    EXPECT_FALSE(after.CancelledAtStart()) << "no request reaches two calls";
    EXPECT_FALSE(CallCancelled());
  }
  EXPECT_EQ(Link.CancelHeld, 0) << "a call clears what it held as it returns";
}

}  // namespace
}  // namespace tidelnk
