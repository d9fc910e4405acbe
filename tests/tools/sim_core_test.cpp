// The substitute organiser's own codec, fault grammar, line pacing and protocol timers, driven
// directly on a virtual clock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "faults.h"
#include "line_port.h"
#include "organiser.h"
#include "trace.h"
#include "wire.h"

namespace tidelnk::sim {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr int64_t kMs = 1'000'000;

Bytes Text(std::string_view text, bool nul = false) {
  Bytes bytes(text.begin(), text.end());
  if (nul) bytes.push_back(0);
  return bytes;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Everything the parser finds in `stream` fed in pieces of `piece` bytes.
std::vector<Packet> ParseAll(const Bytes& stream, size_t piece) {
  StreamParser parser(500 * kMs);
  std::vector<Packet> found;
  for (size_t at = 0; at < stream.size(); at += piece) {
    const size_t n = std::min(piece, stream.size() - at);
    parser.Feed(stream.data() + at, n, 0, static_cast<int64_t>(at), 1.0);
    while (auto packet = parser.Next(0)) found.push_back(*packet);
  }
  return found;
}

std::string Summary(const std::vector<Packet>& packets) {
  std::string text;
  for (const auto& packet : packets) text += Trace::Describe(packet) + "|";
  return text;
}

TEST(SimWire, BuildsTheWireFormatsOfBothFamilies) {
  EXPECT_EQ(BuildControl(kEnq, kFamily80), (Bytes{0, 0, 0, 0, 0, 0x96, 0x82, 0x05}));
  EXPECT_EQ(BuildControl(kSyn, kFamily90), (Bytes{0, 0, 0, 0, 0, 0x96, 0x92, 0x16}));
  const Bytes abc = Text("abc");
  EXPECT_EQ(BuildData(abc, 0xFFFF, kFamily90),
            (Bytes{0, 0, 0, 0, 0, 0x96, 0x91, 0x10, 0xFF, 0xFF, 0x01, 0x40, 0xFE, 3, 0, 'a', 'b', 'c', 0x26, 0x01}));
  const Bytes ff(512, 0xFF);
  const Bytes packet = BuildData(ff, 2, kFamily80);
  ASSERT_EQ(packet.size(), 529u);
  EXPECT_EQ(packet[527], 0x00);  // FE00h: the sum wraps
  EXPECT_EQ(packet[528], 0xFE);
  const Bytes bad = BuildData(abc, 1, kFamily80, true);
  EXPECT_NE(bad[18] | (bad[19] << 8), 0x0126);
}

// The same stream cut into reads of every size gives the same packets: junk between packets,
// a control packet with code 0 passed over, data bytes that look like a start mark inside a
// data packet, and a bad checksum.
TEST(SimWire, FindsPacketsHoweverTheStreamIsCut) {
  const Bytes tricky = {0x00, 0x00, 0x96, 0x82, 0x06, 0x41};  // a start mark inside the data
  const Bytes stream = Cat({Text("junk"), BuildControl(kEnq, kFamily80), {0x00, 0x00, 0x96, 0x82, 0x00},
                            BuildData(tricky, 1, kFamily90), {0x96, 0x55}, BuildData(Text("xy"), 0xFFFF, kFamily80, true),
                            {0x00, 0x00, 0x96, 0x83}, BuildControl(kCan, kFamily80)});
  const std::string expected =
      "80 ctl ENQ|90 data #1 len=6 ok \".....A\"|80 data #FFFF len=2 bad-checksum \"xy\"|"
      "-- unknown type 83|80 ctl CAN|";
  for (size_t piece = 1; piece <= stream.size(); ++piece) {
    SCOPED_TRACE("reads of " + std::to_string(piece));
    EXPECT_EQ(Summary(ParseAll(stream, piece)), expected);
  }
}

TEST(SimWire, LengthAboveTheBlockSizeIsBadAndTheNextPacketIsStillFound) {
  Bytes huge = BuildData(Text("a"), 1, kFamily80);
  huge[13] = 0x01;  // length 0201h
  huge[14] = 0x02;
  const auto found = ParseAll(Cat({huge, BuildControl(kEnq, kFamily80)}), 7);
  EXPECT_EQ(Summary(found), "80 data #1 len=513 bad-length|80 ctl ENQ|");
}

TEST(SimWire, PacketThatStopsArrivingIsGivenUpOnlyAfterTheStallTime) {
  StreamParser parser(500 * kMs);
  const Bytes packet = BuildData(Text("hello"), 3, kFamily80);
  parser.Feed(packet.data(), 12, 0, 0, 0);
  EXPECT_FALSE(parser.Next(499 * kMs));
  ASSERT_TRUE(parser.StallDeadline());
  EXPECT_EQ(*parser.StallDeadline(), 500 * kMs);
  auto given_up = parser.Next(500 * kMs);
  ASSERT_TRUE(given_up);
  EXPECT_EQ(Trace::Describe(*given_up), "80 data #0 len=0 bad-incomplete");
  EXPECT_FALSE(parser.StallDeadline());

  // With its header there, the rest is awaited; the packet is complete when its last byte is.
  parser.Feed(packet.data(), 16, 0, 1000, 10.0);
  EXPECT_FALSE(parser.Next(0));
  parser.Feed(packet.data() + 16, packet.size() - 16, 0, 2000, 10.0);
  auto whole = parser.Next(0);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->kind, Packet::Kind::Data);
  EXPECT_EQ(whole->done_ns, 2000 + 10 * static_cast<int64_t>(packet.size() - 17));
}

// Random line noise rich in start marks and packet types, cut into random reads: the parser
// never holds more than one packet's worth of bytes, and what it yields is well formed.
TEST(SimWire, RandomStreamsAreParsedWithinBounds) {
  std::mt19937 generator(1234);
  const uint8_t kinds[] = {0x00, 0x96, 0x81, 0x82, 0x91, 0x92, 0x10, 0x02, 0xFF};
  for (int run = 0; run < 200; ++run) {
    StreamParser parser(500 * kMs);
    Bytes stream(4000);
    for (auto& byte : stream) byte = generator() % 2 ? kinds[generator() % std::size(kinds)] : static_cast<uint8_t>(generator());
    int64_t now = 0;
    for (size_t at = 0; at < stream.size();) {
      const size_t n = std::min<size_t>(1 + generator() % 600, stream.size() - at);
      parser.Feed(stream.data() + at, n, now, now, 0);
      at += n;
      now += static_cast<int64_t>(generator() % 3) * 300 * kMs;  // sometimes long enough to stall
      while (auto packet = parser.Next(now)) {
        EXPECT_LE(packet->data.size(), kMaxData);
        if (packet->kind == Packet::Kind::Data) {
          EXPECT_EQ(packet->data.size(), packet->length);
        }
      }
      EXPECT_LE(parser.Buffered(), 2 + 12 + kMaxData);
    }
  }
}

TEST(SimFaults, GrammarAcceptsTheDocumentedFormsOnly) {
  for (const char* good : {"corrupt@1", "drop@7", "can-tx@2", "nak@1", "can-rx@3", "chunk:64:16", "chunk:1:0",
                           "noise:0", "noise:4096", "silent", "clear"}) {
    auto rule = ParseFault(good);
    ASSERT_TRUE(rule) << good;
    EXPECT_EQ(FaultText(*rule), good);
  }
  for (const char* bad : {"", "corrupt", "corrupt@", "corrupt@0", "corrupt@-1", "corrupt@+1", "corrupt@1x", "nak@ 1",
                          "drop@99999999999", "chunk:0:5", "chunk:8", "chunk:8:", "chunk:8:60001", "noise:4097",
                          "noise:", "Silent", "silent ", "flood@1"}) {
    EXPECT_FALSE(ParseFault(bad)) << bad;
  }
}

TEST(SimFaults, CountedFaultsCountFromArmingAndFireOnce) {
  Faults faults;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(faults.NextDataSend(nullptr), Faults::TxAction::Send);
  faults.Arm(*ParseFault("corrupt@2"));
  faults.Arm(*ParseFault("drop@2"));
  faults.Arm(*ParseFault("nak@1"));
  std::string fired;
  EXPECT_EQ(faults.NextDataSend(&fired), Faults::TxAction::Send);
  EXPECT_EQ(faults.NextDataSend(&fired), Faults::TxAction::Drop);  // a drop wins over a corruption
  EXPECT_EQ(fired, "drop");
  EXPECT_EQ(faults.NextDataSend(nullptr), Faults::TxAction::Send);
  EXPECT_EQ(faults.NextGoodDataReceived(&fired), Faults::RxAction::Nak);
  EXPECT_EQ(faults.NextGoodDataReceived(nullptr), Faults::RxAction::Accept);

  faults.Arm(*ParseFault("silent"));
  faults.Arm(*ParseFault("chunk:8:5"));
  faults.Arm(*ParseFault("can-rx@1"));
  faults.Arm(*ParseFault("clear"));
  EXPECT_FALSE(faults.silent());
  EXPECT_EQ(faults.chunk_size(), 0u);
  EXPECT_EQ(faults.NextGoodDataReceived(nullptr), Faults::RxAction::Accept);
}

TEST(SimNames, OnlyPlainNamesInsideTheRootAreTaken) {
  EXPECT_EQ(Organiser::PlainName("S1:MEMO.DAT"), "MEMO.DAT");
  EXPECT_EQ(Organiser::PlainName("S2:x"), "x");
  EXPECT_EQ(Organiser::PlainName("MEMO"), "MEMO");
  using namespace std::string_view_literals;
  for (std::string_view bad : {""sv, "S1:"sv, "S1:../x"sv, "../x"sv, "a/b"sv, "S1:a/b"sv, "S1:.hidden"sv, "x..y"sv,
                               "/etc/passwd"sv, "a\0b"sv}) {
    EXPECT_FALSE(Organiser::PlainName(bad)) << bad;
  }
}

// A pipe stands in for the line so that what is written, and when, can be read back.
class PipeLine {
 public:
  PipeLine() {
    EXPECT_EQ(::pipe2(fds_, O_NONBLOCK | O_CLOEXEC), 0);
  }
  ~PipeLine() {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  int write_fd() const { return fds_[1]; }
  // The bytes written since the last call, as one list per read.
  Bytes Take() {
    Bytes all;
    uint8_t buffer[4096];
    ssize_t n;
    while ((n = ::read(fds_[0], buffer, sizeof buffer)) > 0) all.insert(all.end(), buffer, buffer + n);
    return all;
  }

 private:
  int fds_[2] = {-1, -1};
};

TEST(SimLinePort, PacedBytesLeaveAtTheLineRateFromAFixedBase) {
  PipeLine pipe;
  LinePort line(pipe.write_fd(), 1.0 * kMs);  // one byte a millisecond
  const Bytes packet(100, 0x41);
  line.Send(packet, 0);
  EXPECT_EQ(*line.NextWrite(), 1 * kMs);
  ASSERT_TRUE(line.Pump(0));
  EXPECT_TRUE(pipe.Take().empty());
  ASSERT_TRUE(line.Pump(50 * kMs));  // late wake-up: what is due goes at once, no drift
  EXPECT_EQ(pipe.Take().size(), 50u);
  EXPECT_EQ(*line.NextWrite(), 52 * kMs);  // at most one write per small step
  ASSERT_TRUE(line.Pump(52 * kMs));
  EXPECT_EQ(pipe.Take().size(), 2u);
  line.Send(packet, 60 * kMs);  // queued behind the first: the line is not free before 100 ms
  EXPECT_EQ(line.LastDue(60 * kMs), 200 * kMs);
  ASSERT_TRUE(line.Pump(199 * kMs));
  EXPECT_EQ(pipe.Take().size(), 48u + 99u);
  ASSERT_TRUE(line.Pump(200 * kMs));
  EXPECT_EQ(pipe.Take().size(), 1u);
  EXPECT_TRUE(line.Idle());
  EXPECT_FALSE(line.NextWrite());
}

TEST(SimLinePort, ChunksAndNoiseShapeTheOutput) {
  PipeLine pipe;
  LinePort line(pipe.write_fd(), 0);
  line.SetChunk(8, 10 * kMs);
  line.SetNoise(3);
  line.Send(BuildControl(kAck, kFamily80), 0);  // 3 + 8 bytes: pieces of 8 and 3
  ASSERT_TRUE(line.Pump(0));
  EXPECT_EQ(pipe.Take(), (Bytes{0x55, 0x55, 0x55, 0, 0, 0, 0, 0}));
  EXPECT_EQ(*line.NextWrite(), 10 * kMs);
  ASSERT_TRUE(line.Pump(9 * kMs));
  EXPECT_TRUE(pipe.Take().empty());
  ASSERT_TRUE(line.Pump(10 * kMs));
  EXPECT_EQ(pipe.Take(), (Bytes{0x96, 0x82, kAck}));
  EXPECT_TRUE(line.Idle());
}

// The organiser on a virtual clock, with an unpaced pipe as its line.
class OrganiserTimers : public ::testing::Test {
 protected:
  OrganiserTimers() {
    root_ = std::filesystem::temp_directory_path() /
            ("tidelnk-sim-core-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    root_fd_ = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY);
    organiser_ = std::make_unique<Organiser>(root_fd_, kFamily80, line_, faults_, trace_);
  }
  ~OrganiserTimers() override {
    organiser_.reset();
    ::close(root_fd_);
    std::filesystem::remove_all(root_);
  }

  void Put(const std::string& name, const Bytes& bytes) {
    std::ofstream(root_ / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  void Receive(Packet packet) { organiser_->OnPacket(packet, now_); }
  void Control(uint8_t code) {
    Packet packet;
    packet.code = code;
    Receive(packet);
  }
  void Data(uint16_t block, Bytes data) {
    Packet packet;
    packet.kind = Packet::Kind::Data;
    packet.block = block;
    packet.length = static_cast<uint16_t>(data.size());
    packet.data = std::move(data);
    Receive(packet);
  }
  void Advance(int64_t ms) {
    now_ += ms * kMs;
    organiser_->OnTimer(now_);
  }
  // What the organiser has sent since the last call, as trace text.
  std::string Sent() {
    EXPECT_TRUE(line_.Pump(now_));
    const Bytes bytes = pipe_.Take();
    StreamParser parser(kMs);
    parser.Feed(bytes.data(), bytes.size(), 0, 0, 0);
    std::vector<Packet> packets;
    while (auto packet = parser.Next(0)) packets.push_back(*packet);
    return Summary(packets);
  }

  std::filesystem::path root_;
  int root_fd_ = -1;
  PipeLine pipe_;
  LinePort line_{pipe_.write_fd(), 0};
  Faults faults_;
  Trace trace_;
  std::unique_ptr<Organiser> organiser_;
  int64_t now_ = 1000 * kMs;
};

TEST_F(OrganiserTimers, AnswerIsAnnouncedShortlyAfterTheAckAndTheEnqRepeatsUntilGivingUp) {
  Put("A", Text("x"));
  Data(kLastBlock, Text("FILE RECEIVE S1:A", true));
  EXPECT_EQ(Sent(), "80 ctl ACK|");
  Advance(19);
  EXPECT_EQ(Sent(), "");
  Advance(1);
  EXPECT_EQ(Sent(), "80 ctl ENQ|");
  for (int i = 2; i <= 5; ++i) {
    Advance(1999);
    EXPECT_EQ(Sent(), "");
    Advance(1);
    EXPECT_EQ(Sent(), "80 ctl ENQ|") << "ENQ " << i;
  }
  Advance(10000);
  EXPECT_EQ(Sent(), "");
  Control(kSyn);  // too late: the organiser is idle again
  EXPECT_EQ(Sent(), "");
  EXPECT_FALSE(organiser_->Deadline());
}

TEST_F(OrganiserTimers, UnansweredBlockIsSentAgainEveryThreeSecondsThenAbandoned) {
  Put("A", Text("abc"));
  ASSERT_EQ(organiser_->Push("A", now_).substr(0, 2), "ok");
  EXPECT_EQ(Sent(), "80 ctl ENQ|");
  Control(kSyn);
  EXPECT_EQ(Sent(), "80 data #FFFF len=3 ok \"abc\"|");
  for (int i = 0; i < 3; ++i) {
    Advance(2999);
    EXPECT_EQ(Sent(), "");
    Advance(1);
    EXPECT_EQ(Sent(), "80 data #FFFF len=3 ok \"abc\"|");
  }
  Advance(3000);
  EXPECT_EQ(Sent(), "");
  EXPECT_EQ(organiser_->Push("A", now_).substr(0, 2), "ok");  // idle again
}

TEST_F(OrganiserTimers, RepliesDuringABlockDecideWhatComesNext) {
  Put("A", Bytes(600, 'z'));
  ASSERT_EQ(organiser_->Push("A", now_).substr(0, 2), "ok");
  EXPECT_EQ(organiser_->Push("A", now_), "error busy");
  Sent();
  Control(kSyn);
  EXPECT_EQ(Sent().substr(0, 17), "80 data #1 len=51");
  Control(kSyn);  // the library's SYN crossed the block: the block again
  EXPECT_EQ(Sent().substr(0, 17), "80 data #1 len=51");
  Control(kNak);  // announce again, then the same block after SYN
  EXPECT_EQ(Sent(), "80 ctl ENQ|");
  Control(kSyn);
  EXPECT_EQ(Sent().substr(0, 17), "80 data #1 len=51");
  Control(kEnq);
  EXPECT_EQ(Sent().substr(0, 28), "80 ctl SYN|80 data #1 len=51");
  Control(kAck);
  EXPECT_EQ(Sent().substr(0, 20), "80 data #FFFF len=88");
  Control(kAck);
  EXPECT_EQ(Sent(), "");
  EXPECT_FALSE(organiser_->Deadline());
}

TEST_F(OrganiserTimers, IncomingFileWithNoPacketForThirtySecondsIsDeleted) {
  Data(1, Text("FILE SEND S1:NEW", true));
  EXPECT_EQ(Sent(), "80 ctl ACK|");
  Data(1, Bytes(512, 'a'));
  EXPECT_EQ(Sent(), "80 ctl ACK|");
  Advance(29999);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root_), {}), 1);  // the temporary file
  Advance(1);
  EXPECT_TRUE(std::filesystem::is_empty(root_));
  // What comes next is a command again, not the rest of the file.
  Data(kLastBlock, Text("FILE DIR S1:", true));
  EXPECT_EQ(Sent(), "80 ctl ACK|");
  EXPECT_FALSE(std::filesystem::exists(root_ / "NEW"));
}

}  // namespace
}  // namespace tidelnk::sim
