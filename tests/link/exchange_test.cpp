// The timed exchange primitives, on the virtual clock.
#include <gtest/gtest.h>

#include "link/exchange.h"
#include "link/link_fixture.h"

namespace tidelnk::test {
namespace {

using ExchangeTest = LinkTest;

// A last argument of 0 means no wait, and the result is then ReplyTimeout although nothing timed
// out. The ACK due at 300 ms is picked up while Pause() runs.
TEST_F(ExchangeTest, SendControlWithoutWaitReturnsAtOnceAndTheReplyIsStillRecorded) {
  peer->SetResponder([](FakeOrganiser& p, const SeenPacket&) { p.SendControlAfter(ACK, 300); });
  const auto start = Now();
  EXPECT_EQ(SendControl(*link().ControlPacket, ENQ, 0), ReplyTimeout);
  EXPECT_EQ(Now(), start);
  Pause(1000);
  EXPECT_EQ(Link.LastReply, ACK);
}

TEST_F(ExchangeTest, SendControlEndsItsWaitWithTheFirstReply) {
  peer->SetResponder([](FakeOrganiser& p, const SeenPacket&) { p.SendControlAfter(ACK, 500); });
  const auto start = Now();
  EXPECT_EQ(SendControl(*link().ControlPacket, SYN, ReplyData), ACK);
  EXPECT_EQ(Now() - start, 500u);
  EXPECT_EQ(peer->written(), FakeOrganiser::ControlBytes(SYN));
}

// The clock is virtual, so the upper bound can be as tight as 1 ms.
TEST_F(ExchangeTest, SendControlTimesOutAfter2000ms) {
  const auto start = Now();
  EXPECT_EQ(SendControl(*link().ControlPacket, NAK, ENQ), ReplyTimeout);
  EXPECT_GE(Now() - start, 2000u);
  EXPECT_LE(Now() - start, 2001u);
}

// ENQ counts as acceptance as well as ACK; any other code tried here, SYN included, is a refusal,
// and so is silence.
TEST_F(ExchangeTest, SendBlockTakesAckAndEnqAsAcceptance) {
  const struct {
    uint8_t reply;
    int16_t accepted;
  } cases[] = {{ACK, 1}, {ENQ, 1}, {NAK, 0}, {CAN, 0}, {SYN, 0}};
  const uint8_t data[3] = {'a', 'b', 'c'};
  for (const auto& c : cases) {
    SCOPED_TRACE(CodeName(c.reply));
    peer->SetResponder([&](FakeOrganiser& p, const SeenPacket&) { p.SendControlAfter(c.reply, 10); });
    EXPECT_EQ(link().SendBlock(data, 7, 3), c.accepted);
  }
  // The responder refers to the loop's `c`, which is gone by now, so it must be removed before the
  // next block is sent.
  peer->SetResponder({});
  const auto start = Now();
  EXPECT_EQ(link().SendBlock(data, 7, 3), 0);
  EXPECT_GE(Now() - start, 3000u) << "a data packet waits 3000 ms for its reply";
  const auto block = peer->DataPackets().back();
  EXPECT_EQ(block.block, 7);
  EXPECT_EQ(block.data, std::vector<uint8_t>(data, data + 3));
}

// The data adds up to 512 * 255 = 130560, or 1FE00h. Kept to 16 bits that is FE00h, and it goes
// out low byte first: 00h, then FEh.
TEST_F(ExchangeTest, A512ByteBlockIsWrittenAs527BytesThenTheChecksum) {
  std::vector<uint8_t> data(512, 0xFF);
  link().SendBlock(data.data(), 1, 512);
  ASSERT_EQ(peer->written().size(), 529u);
  EXPECT_EQ(peer->written()[527], 0x00);
  EXPECT_EQ(peer->written()[528], 0xFE);
}

// An enquiry begun just before the 10000 ms are over still waits out its own 2000 ms, hence the
// upper bound of 12001.
TEST_F(ExchangeTest, PingAgainstASilentOrganiserSendsAnEnquiryEvery2000ms) {
  const auto start = Now();
  EXPECT_EQ(link().PingOrganizer(10000), 0);
  const auto elapsed = Now() - start;
  EXPECT_GE(elapsed, 10000u);
  EXPECT_LE(elapsed, 12001u);
  const auto& seen = peer->seen();
  ASSERT_GE(seen.size(), 5u);
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_NEAR(seen[i].at - seen[i - 1].at, 2000, 1);
}

// Two NAKs and a SYN, each 20 ms after its ENQ, make exactly 60 ms: a wrong reply is followed by a
// new ENQ with no pause.
TEST_F(ExchangeTest, PingEndsAtTheFirstSynAndRetriesAtOnceAfterOtherReplies) {
  int enquiries = 0;
  peer->SetResponder([&](FakeOrganiser& p, const SeenPacket&) { p.SendControlAfter(++enquiries < 3 ? NAK : SYN, 20); });
  const auto start = Now();
  EXPECT_EQ(link().PingOrganizer(10000), 1);
  EXPECT_EQ(enquiries, 3);
  EXPECT_EQ(Now() - start, 60u);
}

// If the early ACK drew a second ENQ, that would bring a second SYN, which the next block would
// take for a refusal.
TEST_F(ExchangeTest, AnAckBeforeThePingsSynDrawsNoSecondEnquiry) {
  // The organiser's ACK to a CAN sent without waiting comes just before its SYN to the ping:
  // in the same read, or in a read of its own.
  for (const bool same_read : {true, false}) {
    SCOPED_TRACE(same_read ? "same read" : "reads of their own");
    peer->SetResponder([same_read](FakeOrganiser& p, const SeenPacket& packet) {
      if (packet.is_data || packet.code != ENQ) return;
      if (same_read) {
        auto both = FakeOrganiser::ControlBytes(ACK);
        const auto syn = FakeOrganiser::ControlBytes(SYN);
        both.insert(both.end(), syn.begin(), syn.end());
        p.SendBytesAfter(both, 10);
      } else {
        p.SendControlAfter(ACK, 10);
        p.SendControlAfter(SYN, 25);
      }
    });
    const size_t before = peer->ControlCodes().size();
    EXPECT_EQ(link().PingOrganizer(10000), 1);
    EXPECT_EQ(peer->ControlCodes().size() - before, 1u) << "one ENQ, one SYN: none left to refuse the next block";
    // Clears the SYN just used, then watches for 100 ms, long enough for a surplus reply at 10 or
    // 25 ms to show.
    Link.LastReply = ReplyNone;
    LinkWaitFor(100, [] { return Link.LastReply != ReplyNone; });
    EXPECT_EQ(Link.LastReply, ReplyNone);
  }
}

// With the flag set, the limit of 10000 ms no longer brings repeats, but a single enquiry that is
// answered still succeeds.
TEST_F(ExchangeTest, PingMakesASingleAttemptWhileReceiveCancelIsSet) {
  Link.RxCancel = 1;
  EXPECT_EQ(link().PingOrganizer(10000), 0);
  EXPECT_EQ(peer->seen().size(), 1u);
  peer->SetResponder([](FakeOrganiser& p, const SeenPacket&) { p.SendControlAfter(SYN, 5); });
  EXPECT_EQ(link().PingOrganizer(10000), 1);
}

TEST_F(ExchangeTest, PauseEndsAtOnceWhileAReplyIsRecorded) {
  Link.LastReply = ACK;
  const auto start = Now();
  Pause(50);
  EXPECT_EQ(Now(), start);
  // A recorded reply stays until it is cleared, and until then Pause() would return at once again.
  Link.LastReply = ReplyNone;
  Pause(50);
  EXPECT_GE(Now() - start, 50u);
}

// EXPECT_EXIT runs the block in a child process, so the quit does not end the test program. If
// SendDataPacket() returned, _Exit(0) would give code 0 instead of 42 and fail the test.
TEST_F(ExchangeTest, AQuitMessageMetInAWaitEndsTheProgramWithItsCode) {
  EXPECT_EXIT(
      {
        platform::EventLoop::Current().PostQuitMessage(42);
        SendDataPacket(*link().TxPacket);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(42), "");
}

}  // namespace
}  // namespace tidelnk::test
