// The receive handler: what one notification's read leaves in the link state.
#include <gtest/gtest.h>

#include <random>

#include "link/exchange.h"
#include "link/link_fixture.h"
#include "link/receive.h"

namespace tidelnk::test {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Join(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class ReceiveHandlerTest : public LinkTest {
 protected:
  // Delivers each chunk as its own read, `gap_ms` apart, and lets them all be handled.
  void Deliver(const std::vector<Bytes>& chunks, uint32_t gap_ms = 1) {
    uint32_t at = 0;
    for (const auto& chunk : chunks) peer->SendBytesAfter(chunk, at += gap_ms);
    LinkWaitFor(at + 1, [] { return false; });
  }
};

// The next wait of the link, as an exchange makes it: the reply it ends with, and how long it took.
struct Waited {
  uint8_t reply;
  platform::Tick took;
};

TEST_F(ReceiveHandlerTest, PacketsBehindTheReplyOfAReadAreTakenByTheNextWaitsInTurn) {
  const Bytes data = FakeOrganiser::DataBytes(LastBlock, Pattern(77, 9));
  const Bytes read = Join(Join(Join(FakeOrganiser::ControlBytes(ACK), FakeOrganiser::ControlBytes(ENQ)), data),
                          FakeOrganiser::ControlBytes(SYN, Family90));
  Deliver({read});
  EXPECT_EQ(Link.LastReply, ACK) << "the read's first packet is its reply";
  const auto wait = [&] {
    Link.LastReply = ReplyNone;
    const platform::Tick start = Now();
    LinkWaitFor(ControlReplyTimeoutMs, [] { return Link.LastReply != ReplyNone; });
    return Waited{Link.LastReply, Now() - start};
  };
  const Waited enq = wait();
  EXPECT_EQ(enq.reply, ENQ);
  EXPECT_EQ(enq.took, 0u) << "taken as the wait starts";
  const Waited block = wait();
  ASSERT_EQ(block.reply, ReplyData);
  EXPECT_EQ(block.took, 0u);
  EXPECT_EQ(Bytes(link().RxPacket->Data().begin(), link().RxPacket->Data().end()), Pattern(77, 9));
  const Waited syn = wait();
  EXPECT_EQ(syn.reply, SYN);
  EXPECT_EQ(Link.PacketFamily, Family90);
  EXPECT_EQ(wait().reply, ReplyNone) << "nothing is left";

  // A packet kept longer than an unfinished one would be is stale by then, counted from the
  // read that brought it, not from the wait that took the one before it.
  Deliver({Join(Join(FakeOrganiser::ControlBytes(ACK), FakeOrganiser::ControlBytes(NAK)),
                FakeOrganiser::ControlBytes(CAN))});
  clock.Advance(PendingPacketLifetimeMs / 2 + 1);
  EXPECT_EQ(wait().reply, NAK);
  clock.Advance(PendingPacketLifetimeMs / 2 + 1);
  EXPECT_EQ(wait().reply, ReplyNone);
  Deliver({{0x41, 0x42, 0x43}});
  EXPECT_EQ(Link.LastReply, ReplyNone) << "a read without a packet clears the reply";
}

TEST_F(ReceiveHandlerTest, NothingThatArrivedBeforeAWriteAnswersIt) {
  const Bytes ack = FakeOrganiser::ControlBytes(ACK);
  const Bytes nak = FakeOrganiser::ControlBytes(NAK);
  // Packets kept behind a reply go at the next write.
  Deliver({Join(Join(ack, nak), FakeOrganiser::ControlBytes(CAN))});
  EXPECT_EQ(SendControl(*link().ControlPacket, ENQ, SYN), ReplyTimeout);

  // So do whole packets that the port has queued but not yet handed on.
  peer->ArriveNow(Join(nak, nak));
  peer->SendControlAfter(SYN, 10);
  EXPECT_EQ(SendControl(*link().ControlPacket, ENQ, SYN), SYN);

  // A control packet that had begun to arrive is taken off whole when its rest comes, and
  // the reply behind it counts; when none follows, nothing is recorded at all.
  Deliver({Bytes(nak.begin(), nak.end() - 2)});
  peer->SendBytesAfter(Join(Bytes(nak.end() - 2, nak.end()), FakeOrganiser::ControlBytes(SYN)), 5);
  EXPECT_EQ(SendControl(*link().ControlPacket, ENQ, SYN), SYN);
  Deliver({Bytes(ack.begin(), ack.end() - 1)});
  peer->SendBytesAfter(Bytes(ack.end() - 1, ack.end()), 5);
  EXPECT_EQ(SendControl(*link().ControlPacket, ENQ, SYN), ReplyTimeout);
  // A data block on its way counts when it is whole: its number tells what it is.
  const Bytes block = FakeOrganiser::DataBytes(3, Pattern(40, 3));
  Deliver({Bytes(block.begin(), block.begin() + 20)});
  peer->SendBytesAfter(Bytes(block.begin() + 20, block.end()), 5);
  EXPECT_EQ(SendControl(*link().ControlPacket, NAK, ENQ), ReplyData);
  EXPECT_EQ(link().RxPacket->GetBlockNumber(), 3);

  // The ENQ right behind a command's ACK still counts: nothing is written between them.
  Deliver({Join(ack, FakeOrganiser::ControlBytes(ENQ))});
  Link.LastReply = ReplyNone;
  LinkWaitFor(ControlReplyTimeoutMs, [] { return Link.LastReply != ReplyNone; });
  EXPECT_EQ(Link.LastReply, ENQ);
}

TEST_F(ReceiveHandlerTest, TellsThePortWhetherTheBytesWaitingHoldAWholeReplyOrHowManyAreToCome) {
  const Bytes ack = FakeOrganiser::ControlBytes(ACK);
  const Bytes block = FakeOrganiser::DataBytes(2, Pattern(60, 2));
  const Bytes bad_block = FakeOrganiser::DataBytes(2, Pattern(60, 2), /*corrupt=*/true);
  const Bytes unknown_type = {0x00, 0x00, 0x96, 0xD0};
  const Bytes cut_header = {0x00, 0x00, 0x96, 0x91, 0x10, 0xF2, 0xD8, 0x01, 0x40, 0xFE};
  struct Case {
    const char* what;
    Bytes waiting;
    bool whole;
    size_t to_come;  // at least, of a packet that has not all arrived; 0: none or not known
  };
  const Case cases[] = {
      {"a control packet", ack, true, 0},
      {"a control packet without its code", Bytes(ack.begin(), ack.end() - 1), false, 1},
      {"a start mark alone", {0x00, 0x00, 0x96}, false, 2},
      {"a good data packet", block, true, 0},
      {"a data packet with its data to come", Bytes(block.begin(), block.begin() + 20), false, block.size() - 20},
      {"a data packet short of its last checksum byte", Bytes(block.begin(), block.end() - 1), false, 1},
      {"a data packet whose checksum fails (its quiet time may bring more)", bad_block, false, 0},
      {"a start of no known kind alone (a control packet short of its code)", unknown_type, false, 1},
      {"a start of no known kind before a reply", Join(unknown_type, ack), true, 0},
      {"a header cut short, whose reply's lead-in would make an empty block", Join(cut_header, {0, 0, 0, 0, 0}), false, 0},
      {"a header cut short before a whole reply", Join(cut_header, block), true, 0},
      {"noise", {0x41, 0x00, 0x13}, false, 0},
  };
  for (const Case& c : cases) {
    const SerialPort::WaitingInput found = ExamineWaiting(c.waiting);
    EXPECT_EQ(found.whole, c.whole) << c.what;
    EXPECT_EQ(found.to_come, c.to_come) << c.what;
  }
  // The start of a packet held from the last read counts with what waits now.
  Deliver({Bytes(block.begin(), block.begin() + 30)});
  EXPECT_EQ(ExamineWaiting(Bytes(block.begin() + 30, block.end() - 3)).to_come, 3u);
  EXPECT_FALSE(ExamineWaiting(Bytes(block.begin() + 30, block.end() - 1)).whole);
  EXPECT_TRUE(ExamineWaiting(Bytes(block.begin() + 30, block.end())).whole);
}

TEST_F(ReceiveHandlerTest, AnswersInTheFamilyOfTheLastPacketReceived) {
  Deliver({FakeOrganiser::ControlBytes(SYN, Family90)});
  EXPECT_EQ(Link.PacketFamily, Family90);
  SendControl(*link().ControlPacket, ACK, 0);
  EXPECT_EQ(peer->seen().back().family, Family90);
  Deliver({FakeOrganiser::ControlBytes(SYN, Family80)});
  SendControl(*link().ControlPacket, ACK, 0);
  EXPECT_EQ(peer->seen().back().family, Family80);
}

TEST_F(ReceiveHandlerTest, CompletesAPacketSplitAcrossReads) {
  const Bytes data = Pattern(300);
  const Bytes wire = FakeOrganiser::DataBytes(4, data);
  // Cuts inside the lead-in, the header, the data and the checksum.
  for (size_t cut : std::vector<size_t>{4, 9, 16, 200, wire.size() - 1}) {
    SCOPED_TRACE(cut);
    Deliver({Bytes(wire.begin(), wire.begin() + static_cast<long>(cut))});
    EXPECT_EQ(Link.LastReply, ReplyNone) << "an unfinished packet is not judged yet";
    Deliver({Bytes(wire.begin() + static_cast<long>(cut), wire.end())});
    ASSERT_EQ(Link.LastReply, ReplyData);
    EXPECT_TRUE(link().RxPacket->ChecksumOk());
    EXPECT_EQ(link().RxPacket->GetBlockNumber(), 4);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), link().RxPacket->Data().begin()));
  }
}

TEST_F(ReceiveHandlerTest, CompletesAPacketDeliveredInSmallChunks) {
  const Bytes wire = FakeOrganiser::DataBytes(LastBlock, Pattern(512));
  std::vector<Bytes> chunks;
  for (size_t at = 0; at < wire.size(); at += 62) {
    chunks.emplace_back(wire.begin() + static_cast<long>(at), wire.begin() + static_cast<long>(std::min(at + 62, wire.size())));
  }
  Deliver(chunks, 16);
  ASSERT_EQ(Link.LastReply, ReplyData);
  EXPECT_TRUE(link().RxPacket->ChecksumOk());
}

TEST_F(ReceiveHandlerTest, CompletesAPacketWhoseRestComesAsOneReadAtTheLineRate) {
  // At 9600 baud a full packet takes 606 ms: after an early notification, the rest may
  // come as one read at its end.
  const Bytes wire = FakeOrganiser::DataBytes(9, Pattern(512));
  Deliver({Bytes(wire.begin(), wire.begin() + 20), Bytes(wire.begin() + 20, wire.end())}, 600);
  ASSERT_EQ(Link.LastReply, ReplyData);
  EXPECT_TRUE(link().RxPacket->ChecksumOk());
}

TEST_F(ReceiveHandlerTest, ForgetsAnUnfinishedPacketWhenTheRestNeverComes) {
  const Bytes wire = FakeOrganiser::DataBytes(1, Pattern(100));
  Deliver({Bytes(wire.begin(), wire.begin() + 50)});
  clock.Advance(PendingPacketLifetimeMs + 1);
  Deliver({FakeOrganiser::ControlBytes(ENQ)});
  EXPECT_EQ(Link.LastReply, ENQ) << "a stale remainder must not swallow the next packet";
}

TEST_F(ReceiveHandlerTest, NoiseThatEndsLikeAPacketStartNeverHidesTheReplyBehindIt) {
  // Reads of line noise whose end could be taken for the beginning of a packet, each
  // followed at once by a read that holds a real reply.
  struct Case {
    const char* name;
    Bytes noise;
    bool held;  // whether the end of the noise can begin a packet and is kept for the next read
  };
  const Case cases[] = {
      {"start mark", {0x41, 0x00, 0x00, 0x96}, true},
      {"start mark and data type", {0x13, 0x00, 0x00, 0x96, 0x81}, true},
      {"data header with a wrong constant", {0x00, 0x00, 0x96, 0x91, 0x55}, false},
      {"data header with a length above 512", {0x00, 0x00, 0x96, 0x81, 0x10, 0x01, 0x00, 0x01, 0x40, 0xFE, 0x01, 0x03},
       false},
      {"unknown type at the end", {0x7E, 0x00, 0x00, 0x96, 0x83}, false},
  };
  const Bytes replies[] = {FakeOrganiser::ControlBytes(ACK), FakeOrganiser::DataBytes(3, Pattern(40, 3))};
  for (const Case& c : cases) {
    for (const Bytes& reply : replies) {
      SCOPED_TRACE(std::string(c.name) + (reply.size() > 8 ? ", then a data packet" : ", then ACK"));
      clock.Advance(PendingPacketLifetimeMs + 1);
      Deliver({c.noise});
      EXPECT_EQ(!Link.Pending.empty() && Link.Pending.size() >= 3, c.held);
      Deliver({reply});
      if (reply.size() == ControlPacketLength) {
        EXPECT_EQ(Link.LastReply, ACK);
      } else {
        ASSERT_EQ(Link.LastReply, ReplyData);
        EXPECT_TRUE(link().RxPacket->ChecksumOk());
        EXPECT_EQ(link().RxPacket->GetBlockNumber(), 3);
      }
    }
  }
}

TEST_F(ReceiveHandlerTest, AFalseStartBeforeAReplyInTheSameReadNeverHidesIt) {
  // Noise that an organiser cut off mid-packet may leave: a start mark with a type of no
  // packet, and a data header that stops before its length, which the reply's own lead-in
  // zeros would complete into an empty block.  Each arrives in one read with the reply.
  const Bytes noises[] = {{0x00, 0x00, 0x96, 0xD0}, {0x00, 0x00, 0x96, 0x91, 0x10, 0xF2, 0xD8, 0x01, 0x40, 0xFE}};
  for (const Bytes& noise : noises) {
    SCOPED_TRACE(noise.size() > 4 ? "cut data header" : "unknown type");
    clock.Advance(PendingPacketLifetimeMs + 1);
    Deliver({Join(noise, FakeOrganiser::ControlBytes(CAN))});
    EXPECT_EQ(Link.LastReply, CAN);
    Deliver({Join(noise, FakeOrganiser::DataBytes(4, Pattern(90, 4)))});
    ASSERT_EQ(Link.LastReply, ReplyData);
    EXPECT_TRUE(link().RxPacket->ChecksumOk());
    EXPECT_EQ(link().RxPacket->GetBlockNumber(), 4);
    EXPECT_EQ(Bytes(link().RxPacket->Data().begin(), link().RxPacket->Data().end()), Pattern(90, 4));
  }
}

TEST_F(ReceiveHandlerTest, ALengthAbove512CountsAsAFailedChecksum) {
  Bytes wire = FakeOrganiser::DataBytes(1, Pattern(10));
  wire[13] = 0x01;  // length 0201h
  wire[14] = 0x02;
  Deliver({wire});
  EXPECT_EQ(Link.LastReply, ReplyData);
  EXPECT_FALSE(link().RxPacket->ChecksumOk());
}

TEST_F(ReceiveHandlerTest, ReadsAtMost550BytesANotification) {
  std::vector<uint16_t> reads;
  SetTraceHook([&](int direction, const uint8_t*, uint16_t count, uint8_t) {
    if (direction == 1) reads.push_back(count);
  });
  Bytes flood(2000, 0x41);
  const Bytes ack = FakeOrganiser::ControlBytes(ACK);
  flood.insert(flood.end(), ack.begin(), ack.end());
  Deliver({flood});
  SetTraceHook({});
  EXPECT_EQ(reads, std::vector<uint16_t>({550, 550, 550, 358})) << "the rest stays queued for the next notification";
  EXPECT_EQ(Link.LastReply, ACK);
}

TEST_F(ReceiveHandlerTest, RandomLineNoiseNeverBreaksTheHandler) {
  // Noise rich in start marks and packet types, in reads of any size up to twice the
  // read limit: the sanitizer build watches every access.
  std::mt19937 random(20261222);
  const uint8_t alphabet[] = {0x00, 0x00, 0x96, 0x81, 0x91, 0x82, 0x92, 0x06, 0x10, 0x01, 0x02, 0xFF};
  for (int round = 0; round < 300; ++round) {
    Bytes read(random() % 1100);
    for (auto& byte : read) byte = random() % 3 == 0 ? static_cast<uint8_t>(random()) : alphabet[random() % sizeof alphabet];
    Deliver({read}, 1 + random() % 1200);
    EXPECT_LE(Link.Pending.size(), MaxHeldLength);
    if (Link.LastReply == ReplyData && link().RxPacket->ChecksumOk()) {
      EXPECT_LE(link().RxPacket->GetDataLength(), MaxDataLength) << "a good packet never claims more than a block";
    }
  }
  // And the link still works afterwards.
  clock.Advance(PendingPacketLifetimeMs + 1);
  Deliver({FakeOrganiser::ControlBytes(SYN)});
  EXPECT_EQ(Link.LastReply, SYN);
}

}  // namespace
}  // namespace tidelnk::test
