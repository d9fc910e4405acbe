// The substitute organiser's own codec, file images, fault grammar, line pacing, protocol
// timers and faults, driven directly on a virtual clock with a pipe for its line.
// One file, longer than most, because its cases share the virtual clock and line fixture.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "faults.h"
#include "file_image.h"
#include "line_port.h"
#include "name_pattern.h"
#include "organiser.h"
#include "random.h"
#include "support/temp_folder.h"
#include "trace.h"
#include "wire.h"

namespace tidelnk::sim {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr int64_t Ms = 1'000'000;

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
  StreamParser parser(500 * Ms);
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
  EXPECT_EQ(BuildControl(Enq, Family80), (Bytes{0, 0, 0, 0, 0, 0x96, 0x82, 0x05}));
  EXPECT_EQ(BuildControl(Syn, Family90), (Bytes{0, 0, 0, 0, 0, 0x96, 0x92, 0x16}));
  const Bytes abc = Text("abc");
  EXPECT_EQ(BuildData(abc, 0xFFFF, Family90),
            (Bytes{0, 0, 0, 0, 0, 0x96, 0x91, 0x10, 0xFF, 0xFF, 0x01, 0x40, 0xFE, 3, 0, 'a', 'b', 'c', 0x26, 0x01}));
  const Bytes ff(512, 0xFF);
  const Bytes packet = BuildData(ff, 2, Family80);
  ASSERT_EQ(packet.size(), 529u);
  EXPECT_EQ(packet[527], 0x00);  // FE00h: the sum wraps
  EXPECT_EQ(packet[528], 0xFE);
  const Bytes bad = BuildData(abc, 1, Family80, true);
  EXPECT_NE(bad[18] | (bad[19] << 8), 0x0126);
}

// The same stream cut into reads of every size gives the same packets: junk between packets,
// a control packet with code 0 passed over, data bytes that look like a start mark inside a
// data packet, and a bad checksum.
TEST(SimWire, FindsPacketsHoweverTheStreamIsCut) {
  const Bytes tricky = {0x00, 0x00, 0x96, 0x82, 0x06, 0x41};  // a start mark inside the data
  const Bytes stream = Cat({Text("junk"), BuildControl(Enq, Family80), {0x00, 0x00, 0x96, 0x82, 0x00},
                            BuildData(tricky, 1, Family90), {0x96, 0x55}, BuildData(Text("xy"), 0xFFFF, Family80, true),
                            {0x00, 0x00, 0x96, 0x83}, BuildControl(Can, Family80)});
  const std::string expected =
      "80 ctl ENQ|90 data #1 len=6 ok \".....A\"|80 data #FFFF len=2 bad-checksum \"xy\"|"
      "-- unknown type 83|80 ctl CAN|";
  for (size_t piece = 1; piece <= stream.size(); ++piece) {
    SCOPED_TRACE("reads of " + std::to_string(piece));
    EXPECT_EQ(Summary(ParseAll(stream, piece)), expected);
  }
}

TEST(SimWire, LengthAboveTheBlockSizeIsBadAndTheNextPacketIsStillFound) {
  Bytes huge = BuildData(Text("a"), 1, Family80);
  huge[13] = 0x01;  // length 0201h
  huge[14] = 0x02;
  const auto found = ParseAll(Cat({huge, BuildControl(Enq, Family80)}), 7);
  EXPECT_EQ(Summary(found), "80 data #1 len=513 bad-length|80 ctl ENQ|");
}

TEST(SimWire, PacketThatStopsArrivingIsGivenUpOnlyAfterTheStallTime) {
  StreamParser parser(500 * Ms);
  const Bytes packet = BuildData(Text("hello"), 3, Family80);
  parser.Feed(packet.data(), 12, 0, 0, 0);
  EXPECT_FALSE(parser.Next(499 * Ms));
  ASSERT_TRUE(parser.StallDeadline());
  EXPECT_EQ(*parser.StallDeadline(), 500 * Ms);
  auto given_up = parser.Next(500 * Ms);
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
    StreamParser parser(500 * Ms);
    Bytes stream(4000);
    for (auto& byte : stream) byte = generator() % 2 ? kinds[generator() % std::size(kinds)] : static_cast<uint8_t>(generator());
    int64_t now = 0;
    for (size_t at = 0; at < stream.size();) {
      const size_t n = std::min<size_t>(1 + generator() % 600, stream.size() - at);
      parser.Feed(stream.data() + at, n, now, now, 0);
      at += n;
      now += static_cast<int64_t>(generator() % 3) * 300 * Ms;  // sometimes long enough to stall
      while (auto packet = parser.Next(now)) {
        EXPECT_LE(packet->data.size(), MaxData);
        if (packet->kind == Packet::Kind::Data) {
          EXPECT_EQ(packet->data.size(), packet->length);
        }
      }
      EXPECT_LE(parser.Buffered(), 2 + 12 + MaxData);
    }
  }
}

TEST(SimFaults, GrammarAcceptsTheDocumentedFormsOnly) {
  for (const char* good : {"corrupt@1", "drop@7", "can-tx@2", "nak@1", "can-rx@3", "acks@13", "flip@4", "dup@5", "renumber@6",
                           "silent@8", "can-ack@9", "can-nak@10", "can-enq@11", "family@12", "chunk:64:16",
                           "chunk:1:0", "split:0", "split:4294967295", "noise:0", "noise:4096", "startnoise:0",
                           "startnoise:1024", "silent", "clear", "enq-with-ack"}) {
    auto rule = ParseFault(good);
    ASSERT_TRUE(rule) << good;
    EXPECT_EQ(FaultText(*rule), good);
  }
  for (const char* bad : {"", "corrupt", "corrupt@", "corrupt@0", "corrupt@-1", "corrupt@+1", "corrupt@1x", "nak@ 1",
                          "drop@99999999999", "chunk:0:5", "chunk:8", "chunk:8:", "chunk:8:60001", "noise:4097",
                          "noise:", "Silent", "silent ", "flood@1", "split:", "split:4294967296", "split:-1",
                          "startnoise:1025", "family@0", "can-enq", "clear@1", "noise@1"}) {
    EXPECT_FALSE(ParseFault(bad)) << bad;
  }
}

TEST(SimFaults, CountedFaultsCountTheirOwnEventsFromArmingAndFireOnce) {
  Random random;
  Faults faults(random);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(faults.NextDataSend().fired.empty());
  for (const char* rule : {"corrupt@2", "drop@2", "flip@3", "dup@3", "renumber@3", "nak@1", "can-ack@2", "can-nak@1",
                           "can-enq@1"}) {
    faults.Arm(*ParseFault(rule));
  }
  EXPECT_TRUE(faults.NextDataSend().fired.empty());
  const Faults::TxPlan dropped = faults.NextDataSend();  // a drop makes the corruption moot
  EXPECT_TRUE(dropped.drop);
  EXPECT_FALSE(dropped.corrupt);
  EXPECT_EQ(dropped.fired, "drop");
  const Faults::TxPlan damaged = faults.NextDataSend();  // damage and duplication combine
  EXPECT_TRUE(damaged.flip && damaged.renumber && damaged.duplicate);
  EXPECT_EQ(damaged.fired, "flip renumber dup");
  EXPECT_TRUE(faults.NextDataSend().fired.empty());

  std::string fired;
  EXPECT_EQ(faults.NextGoodDataReceived(&fired), Faults::RxAction::Nak);
  EXPECT_EQ(faults.NextGoodDataReceived(nullptr), Faults::RxAction::Accept);
  faults.Arm(*ParseFault("acks@1"));
  EXPECT_EQ(faults.NextGoodDataReceived(&fired), Faults::RxAction::AcksThenSilent);
  EXPECT_EQ(fired, "acks");
  EXPECT_FALSE(faults.CancelOnAck(nullptr));
  EXPECT_TRUE(faults.CancelOnAck(&fired));
  EXPECT_EQ(fired, "can-ack");
  EXPECT_FALSE(faults.CancelOnAck(nullptr));
  EXPECT_TRUE(faults.CancelOnNak(&fired));
  EXPECT_EQ(fired, "can-nak");
  EXPECT_TRUE(faults.CancelOnEnqRepeat(&fired));
  EXPECT_EQ(fired, "can-enq");
  EXPECT_FALSE(faults.CancelOnEnqRepeat(nullptr));

  // family@N lasts from its packet on; clear ends it, and everything else.
  faults.Arm(*ParseFault("family@2"));
  EXPECT_EQ(faults.FamilyOfNextPacket(Family80), Family80);
  EXPECT_EQ(faults.FamilyOfNextPacket(Family80), Family90);
  EXPECT_EQ(faults.FamilyOfNextPacket(Family90), Family80);
  faults.Arm(*ParseFault("silent"));
  faults.Arm(*ParseFault("can-rx@1"));
  faults.Arm(*ParseFault("clear"));
  EXPECT_FALSE(faults.silent());
  EXPECT_EQ(faults.FamilyOfNextPacket(Family80), Family80);
  EXPECT_EQ(faults.NextGoodDataReceived(nullptr), Faults::RxAction::Accept);
}

TEST(SimNames, OnlyPlainNamesInsideTheRootAreTaken) {
  EXPECT_EQ(Organiser::PlainName("S1:MEMO.DAT"), "MEMO.DAT");
  EXPECT_EQ(Organiser::PlainName("S2:x"), "x");
  EXPECT_EQ(Organiser::PlainName("MEMO"), "MEMO");
  EXPECT_EQ(Organiser::PlainName("S1:A NAME WITH BLANKS.IDX"), "A NAME WITH BLANKS.IDX");  // raw data only
  using namespace std::string_view_literals;
  for (std::string_view bad : {""sv, "S1:"sv, "S1:../x"sv, "../x"sv, "a/b"sv, "S1:a/b"sv, "S1:.hidden"sv, "x..y"sv,
                               "/etc/passwd"sv, "a\0b"sv}) {
    EXPECT_FALSE(Organiser::PlainName(bad)) << bad;
  }
}

// A file name must also head an image: at most 19 characters, no blank, no control character.
TEST(SimNames, FileNamesAreThoseThatCanHeadAnImage) {
  EXPECT_EQ(Organiser::FileName("S1:NINETEEN_CHARS.XY"), "NINETEEN_CHARS.XY");
  EXPECT_EQ(Organiser::FileName("S1:ABCDEFGHIJKLMNOPQRS"), "ABCDEFGHIJKLMNOPQRS");
  EXPECT_EQ(Organiser::FileName("\xE9T\xC9.TXT"), "\xE9T\xC9.TXT");  // 8-bit letters are fine
  using namespace std::string_view_literals;
  for (std::string_view bad : {"S1:ABCDEFGHIJKLMNOPQRST"sv, "S1:A B"sv, "A\x1A"sv, "A\tB"sv, "A\rB"sv, "A\x7F"sv,
                               "S1:"sv, "../x"sv, ".x"sv}) {
    EXPECT_FALSE(Organiser::FileName(bad)) << bad;
  }
}

TEST(SimImage, ImageIsNameBlankSixDigitsLowestByteFirstTheBytesAnd1Ah) {
  EXPECT_EQ(BuildImage("AB", Text("hello world!")), Text("AB 0C0000hello world!\x1A"));
  EXPECT_EQ(BuildImage("E", {}), Text("E 000000\x1A"));
  const Bytes big(0x12345, 'q');
  const Bytes image = BuildImage("BIG.DAT", big);
  ASSERT_EQ(image.size(), 8 + 7 + big.size());
  EXPECT_EQ(Bytes(image.begin(), image.begin() + 14), Text("BIG.DAT 452301"));
  EXPECT_EQ(image.back(), 0x1A);

  EXPECT_EQ(ParseImageLength(Text("452301")), 0x12345u);
  EXPECT_EQ(ParseImageLength(Text("ffFFff")), 0xFFFFFFu);
  EXPECT_EQ(ParseImageLength(Text("0c0000")), 12u);
  for (const char* bad : {"45230", "4523011", "45 301", "0G0000", "-10000"}) {
    EXPECT_FALSE(ParseImageLength(Text(bad))) << bad;
  }
}

struct ImageCase {
  const char* what;
  std::string sent_as;  // the name of the command
  Bytes arriving;       // what follows the command
  std::optional<Bytes> content;
  const char* error;    // the reader's error when it is no image
};

// What the library sends for a file image: without the name when a blank lies among its first
// 16 bytes, else the whole image.  Each arrives in pieces of every size.
TEST(SimImage, ReaderTakesTheContentOfEitherFormAndRefusesAnythingElse) {
  const Bytes content = Text("0123 some content that goes on past the header");
  auto without_name = [&](const Bytes& image) { return Bytes(image.begin() + static_cast<long>(std::find(image.begin(), image.end(), ' ') - image.begin() + 1), image.end()); };
  const Bytes image15 = BuildImage("FIFTEEN_CHARS.X", content);
  const Bytes image19 = BuildImage("NINETEEN_CHARS.XYZA", content);
  const Bytes digits16 = BuildImage("20240101MEMO.TXT", content);  // a name that begins like digits
  const Bytes cases_long = BuildImage("L", Bytes(70000, 0x1A));
  const ImageCase cases[] = {
      {"name left out", "FIFTEEN_CHARS.X", without_name(image15), content, ""},
      {"whole image, 19-character name", "NINETEEN_CHARS.XYZA", image19, content, ""},
      {"whole image, name of digits", "20240101MEMO.TXT", digits16, content, ""},
      {"whole image under another name", "OTHER", image19, content, ""},
      {"empty file", "E", Text("000000\x1A"), Bytes{}, ""},
      {"over 64 KiB", "L", without_name(cases_long), Bytes(70000, 0x1A), ""},
      {"any last byte", "A", Text("020000xyZ"), Text("xy"), ""},
      {"bad digits", "A", Text("0X0000ab\x1A"), std::nullopt, "no length digits"},
      {"nothing at all", "A", Bytes{}, std::nullopt, "only 0 bytes"},
      {"ends inside the content", "A", Text("050000abc"), std::nullopt, "it ends after 3 of its 5 bytes"},
      {"no byte behind", "A", Text("030000abc"), std::nullopt, "no byte behind its 3 bytes"},
      {"too long", "A", Text("030000abc\x1A\x1A"), std::nullopt, "2 bytes behind its 3 bytes"},
  };
  for (const auto& c : cases) {
    for (size_t piece : {size_t{1}, size_t{5}, size_t{512}}) {
      SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece));
      ImageReader reader(c.sent_as);
      Bytes got;
      bool ok = true;
      for (size_t at = 0; ok && at < c.arriving.size(); at += piece) {
        const size_t n = std::min(piece, c.arriving.size() - at);
        ok = reader.Feed(std::span(c.arriving).subspan(at, n), got);
      }
      ok = ok && reader.Finish(got);
      EXPECT_EQ(ok, c.content.has_value());
      if (c.content) {
        EXPECT_EQ(got, *c.content);
      }
      EXPECT_EQ(reader.error(), c.error);
    }
  }
}

TEST(SimPattern, StarAndQuestionMarkMatchInEitherCase) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  const Case cases[] = {
      {"", "ANY.TXT", true},         {"*", "ANY.TXT", true},        {"*.TXT", "memo.txt", true},
      {"*.TXT", "MEMO.TX", false},   {"MEMO.???", "MEMO.BOX", true}, {"MEMO.???", "MEMO.BO", false},
      {"M*O*X", "MEMO.BOX", true},   {"M*O*X", "MEMO.BOY", false},  {"*.*", "NODOT", false},
      {"S*E*", "SCHEDULE.TXT", true}, {"?", "", false},              {"**A", "BA", true},
      {"memo.idx", "MEMO.IDX", true}, {"MEMO", "MEMO.IDX", false},
  };
  for (const auto& c : cases) EXPECT_EQ(MatchesPattern(c.pattern, c.name), c.matches) << c.pattern << " / " << c.name;
}

// A password command's argument never reaches the trace, neither in a packet's line, nor in
// its hex dump, nor in an event.
TEST(SimTrace, PasswordArgumentIsMaskedWhereverItWouldShow) {
  // A fixed mask: nothing of the password's length shows either.
  EXPECT_EQ(Trace::Masked(Text("SYSTEM SEND PASSWORD s3cret", true)), Text("SYSTEM SEND PASSWORD ********", true));
  EXPECT_EQ(Trace::Masked(Text("ZRSYST SEND PASSWORD a b", true)), Text("ZRSYST SEND PASSWORD ********", true));
  EXPECT_EQ(Trace::Masked(Text("SYSTEM SEND PASSWORD 0123456789abc", true)),
            Text("SYSTEM SEND PASSWORD ********", true));
  EXPECT_EQ(Trace::Masked(Text("ZRSYST SEND PASSWORD", true)), Text("ZRSYST SEND PASSWORD", true));
  EXPECT_EQ(Trace::Masked(Text("FILE DIR S1:", true)), Text("FILE DIR S1:", true));

  Packet packet;
  packet.kind = Packet::Kind::BadData;  // a damaged command still shows its bytes
  packet.fault = "checksum";
  packet.block = LastBlock;
  packet.data = Text("SYSTEM SEND PASSWORD Zebra", true);
  packet.length = static_cast<uint16_t>(packet.data.size());
  EXPECT_EQ(Trace::Describe(packet), "80 data #FFFF len=* bad-checksum \"SYSTEM SEND PASSWORD ***\"...");
  const std::string dump = Trace::HexDump(Trace::Masked(packet.data));
  EXPECT_EQ(dump.find("5A 65 62 72 61"), std::string::npos);  // "Zebra"
  EXPECT_NE(dump.find("2A 2A 2A 2A 2A 2A 2A 2A 00"), std::string::npos);
  EXPECT_EQ(Trace::HexDump(Text("0123456789abcdefXY")),
            "           0000  30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66  0123456789abcdef\n"
            "           0010  58 59" + std::string(44, ' ') + "XY\n");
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
  // The bytes written since the last call.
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
  Random random;
  LinePort line(pipe.write_fd(), 1.0 * Ms, random);  // one byte a millisecond
  const Bytes packet(100, 0x41);
  line.Send(packet, 0);
  EXPECT_EQ(*line.NextWrite(), 1 * Ms);
  ASSERT_TRUE(line.Pump(0));
  EXPECT_TRUE(pipe.Take().empty());
  ASSERT_TRUE(line.Pump(50 * Ms));  // late wake-up: what is due goes at once, no drift
  EXPECT_EQ(pipe.Take().size(), 50u);
  EXPECT_EQ(*line.NextWrite(), 52 * Ms);  // at most one write per small step
  ASSERT_TRUE(line.Pump(52 * Ms));
  EXPECT_EQ(pipe.Take().size(), 2u);
  line.Send(packet, 60 * Ms);  // queued behind the first: the line is not free before 100 ms
  EXPECT_EQ(line.LastDue(60 * Ms), 200 * Ms);
  ASSERT_TRUE(line.Pump(199 * Ms));
  EXPECT_EQ(pipe.Take().size(), 48u + 99u);
  ASSERT_TRUE(line.Pump(200 * Ms));
  EXPECT_EQ(pipe.Take().size(), 1u);
  EXPECT_TRUE(line.Idle());
  EXPECT_FALSE(line.NextWrite());
}

TEST(SimLinePort, ChunksAndNoiseShapeTheOutput) {
  PipeLine pipe;
  Random random;
  LinePort line(pipe.write_fd(), 0, random);
  line.SetChunk(8, 10 * Ms);
  line.SetNoise(3);
  line.Send(BuildControl(Ack, Family80), 0);  // 3 + 8 bytes: pieces of 8 and 3
  ASSERT_TRUE(line.Pump(0));
  EXPECT_EQ(pipe.Take(), (Bytes{0x55, 0x55, 0x55, 0, 0, 0, 0, 0}));
  EXPECT_EQ(*line.NextWrite(), 10 * Ms);
  ASSERT_TRUE(line.Pump(9 * Ms));
  EXPECT_TRUE(pipe.Take().empty());
  ASSERT_TRUE(line.Pump(10 * Ms));
  EXPECT_EQ(pipe.Take(), (Bytes{0x96, 0x82, Ack}));
  EXPECT_TRUE(line.Idle());
}

// Each packet is cut at 1 to 3 points, its pieces 1 to 8 ms apart; the cuts follow from the
// seed alone.
TEST(SimLinePort, SplitCutsEveryPacketAtPointsDrawnFromItsSeed) {
  const Bytes packets[] = {BuildControl(Ack, Family80), BuildData(Text("split me at random points"), 1, Family90),
                           BuildData(Bytes(512, 0xA5), 2, Family80), BuildControl(Syn, Family90)};
  auto cut = [&](uint32_t seed) {
    PipeLine pipe;
    Random random;
    LinePort line(pipe.write_fd(), 0, random);
    line.SetSplit(seed);
    std::vector<std::vector<size_t>> sizes;
    int64_t now = 0;
    for (const Bytes& packet : packets) {
      line.Send(packet, now);
      Bytes whole;
      std::vector<size_t> pieces;
      int64_t last_piece = now;
      while (!line.Idle()) {
        now = *line.NextWrite();
        EXPECT_TRUE(line.Pump(now));
        const Bytes piece = pipe.Take();
        if (piece.empty()) continue;
        if (!pieces.empty()) {
          EXPECT_GE(now - last_piece, 1 * Ms);
          EXPECT_LE(now - last_piece, 8 * Ms);
        }
        last_piece = now;
        pieces.push_back(piece.size());
        whole.insert(whole.end(), piece.begin(), piece.end());
      }
      EXPECT_EQ(whole, packet);
      EXPECT_GE(pieces.size(), 2u);
      EXPECT_LE(pieces.size(), 4u);
      sizes.push_back(pieces);
    }
    return sizes;
  };
  EXPECT_EQ(cut(11), cut(11));
  EXPECT_NE(cut(11), cut(12));
}

// A false start is 00h 00h 96h and then a type byte of no packet, or a control type without
// its code, or a data type with at most the six header bytes before the length.
void ExpectFalseStarts(const Bytes& bytes, size_t count) {
  static const Bytes Start = {0x00, 0x00, 0x96};
  size_t seen = 0;
  size_t at = 0;
  while (at < bytes.size()) {
    ASSERT_TRUE(std::equal(Start.begin(), Start.end(), bytes.begin() + static_cast<long>(at))) << "at " << at;
    ASSERT_LT(at + 3, bytes.size());
    const uint8_t type = bytes[at + 3];
    const auto next = std::search(bytes.begin() + static_cast<long>(at + 4), bytes.end(), Start.begin(), Start.end());
    const Bytes rest(bytes.begin() + static_cast<long>(at + 4), next);
    if (type == 0x81 || type == 0x91) {
      const Bytes header = {0x10, 0, 0, 0x01, 0x40, 0xFE};
      ASSERT_LE(rest.size(), header.size());
      for (size_t i = 0; i < rest.size(); ++i) {
        if (i != 1 && i != 2) {  // 1 and 2: any block number
          EXPECT_EQ(rest[i], header[i]);
        }
      }
    } else {
      EXPECT_TRUE(rest.empty());
      EXPECT_NE(type, 0x00);
    }
    ++seen;
    at = static_cast<size_t>(next - bytes.begin());
  }
  EXPECT_EQ(seen, count);
}

TEST(SimLinePort, StartNoiseIsFalseStartsOfEveryKindBeforeEachPacket) {
  Random random(5);
  Bytes many;
  LinePort::AppendFalseStarts(400, random, many);
  ExpectFalseStarts(many, 400);
  auto kinds = [&](std::initializer_list<uint8_t> types) {
    size_t n = 0;
    for (size_t i = 3; i < many.size(); ++i) {
      if (many[i - 3] == 0 && many[i - 2] == 0 && many[i - 1] == 0x96 && std::count(types.begin(), types.end(), many[i])) ++n;
    }
    return n;
  };
  EXPECT_GT(kinds({0x82, 0x92}), 0u);
  EXPECT_GT(kinds({0x81, 0x91}), 0u);
  EXPECT_LT(kinds({0x81, 0x82, 0x91, 0x92}), 400u);  // and types of no packet

  PipeLine pipe;
  Random line_random(9);
  LinePort line(pipe.write_fd(), 0, line_random);
  line.SetStartNoise(3);
  const Bytes packet = BuildControl(Syn, Family80);
  line.Send(packet, 0);
  ASSERT_TRUE(line.Pump(0));
  const Bytes wire = pipe.Take();
  ASSERT_GT(wire.size(), packet.size());
  Bytes expected_noise;
  Random same(9);
  LinePort::AppendFalseStarts(3, same, expected_noise);
  EXPECT_EQ(Bytes(wire.begin(), wire.end() - static_cast<long>(packet.size())), expected_noise);
  EXPECT_EQ(Bytes(wire.end() - static_cast<long>(packet.size()), wire.end()), packet);
  ExpectFalseStarts(expected_noise, 3);
}

// The organiser on a virtual clock, with an unpaced pipe as its line.
class SimOrganiser : public ::testing::Test {
 protected:
  SimOrganiser() {
    root_ = test::MakeTempFolder("tidelnk-sim-core-" + test::TestNameForFolder() + "-");
    root_fd_ = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY);
    organiser_ = std::make_unique<Organiser>(root_fd_, Family80, line_, faults_, trace_);
  }
  ~SimOrganiser() override {
    organiser_.reset();
    ::close(root_fd_);
    std::filesystem::remove_all(root_);
  }

  void Put(const std::string& name, const Bytes& bytes) {
    std::ofstream(root_ / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  void Receive(Packet packet) { organiser_->OnPacket(packet, now_); }
  void Control(uint8_t code, uint8_t family = Family80) {
    Packet packet;
    packet.code = code;
    packet.family = family;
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
    now_ += ms * Ms;
    organiser_->OnTimer(now_);
  }
  void Arm(const std::string& rule) {
    auto parsed = ParseFault(rule);
    ASSERT_TRUE(parsed) << rule;
    EXPECT_EQ(organiser_->ArmFault(*parsed, now_), "ok fault " + rule);
  }
  // The bytes the organiser has written since the last call.
  Bytes Wire() {
    EXPECT_TRUE(line_.Pump(now_));
    return pipe_.Take();
  }
  // The same, as trace text.
  std::string Sent() {
    const Bytes bytes = Wire();
    StreamParser parser(Ms);
    parser.Feed(bytes.data(), bytes.size(), 0, 0, 0);
    std::vector<Packet> packets;
    while (auto packet = parser.Next(0)) packets.push_back(*packet);
    return Summary(packets);
  }

  std::filesystem::path root_;
  int root_fd_ = -1;
  PipeLine pipe_;
  Random random_;
  LinePort line_{pipe_.write_fd(), 0, random_};
  Faults faults_{random_};
  Trace trace_;
  std::unique_ptr<Organiser> organiser_;
  int64_t now_ = 1000 * Ms;
};

TEST_F(SimOrganiser, AnswerIsAnnouncedShortlyAfterTheAckAndTheEnqRepeatsUntilGivingUp) {
  Put("A", Text("x"));
  Data(LastBlock, Text("FILE RECEIVE S1:A", true));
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
  Control(Syn);  // too late: the organiser is idle again
  EXPECT_EQ(Sent(), "");
  EXPECT_FALSE(organiser_->Deadline());
}

TEST_F(SimOrganiser, TheTurnaroundCountsFromTheWrittenAckOrIsNoneWithEnqWithAck) {
  Put("A", Text("x"));
  // The ACK is queued at once but written only 10 ms later (a loop that woke late).
  Data(LastBlock, Text("FILE RECEIVE S1:A", true));
  Advance(10);
  EXPECT_EQ(Sent(), "80 ctl ACK|");
  Advance(19);
  EXPECT_EQ(Sent(), "") << "20 ms from the write, not from the queueing";
  Advance(1);
  EXPECT_EQ(Sent(), "80 ctl ENQ|");
  Control(Syn);
  EXPECT_EQ(Sent(), "80 data #FFFF len=10 ok \"A 010000x.\"|");
  Control(Ack);

  // An organiser that answers at once: the ENQ goes in the ACK's write.
  Arm("enq-with-ack");
  Data(LastBlock, Text("FILE RECEIVE S1:A", true));
  EXPECT_EQ(Sent(), "80 ctl ACK|80 ctl ENQ|");
  Control(Syn);
  EXPECT_EQ(Sent(), "80 data #FFFF len=10 ok \"A 010000x.\"|");
}

TEST_F(SimOrganiser, UnansweredBlockIsSentAgainEveryThreeSecondsThenAbandoned) {
  Put("A", Text("abc"));
  ASSERT_EQ(organiser_->Push("A", now_).substr(0, 2), "ok");
  EXPECT_EQ(Sent(), "80 ctl ENQ|");
  Control(Syn);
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

TEST_F(SimOrganiser, RepliesDuringABlockDecideWhatComesNext) {
  Put("A", Bytes(600, 'z'));
  ASSERT_EQ(organiser_->Push("A", now_).substr(0, 2), "ok");
  EXPECT_EQ(organiser_->Push("A", now_), "error busy");
  Sent();
  Control(Syn);
  EXPECT_EQ(Sent().substr(0, 17), "80 data #1 len=51");
  Control(Syn);  // the library's SYN crossed the block: the block again
  EXPECT_EQ(Sent().substr(0, 17), "80 data #1 len=51");
  Control(Nak);  // announce again, then the same block after SYN
  EXPECT_EQ(Sent(), "80 ctl ENQ|");
  Control(Syn);
  EXPECT_EQ(Sent().substr(0, 17), "80 data #1 len=51");
  Control(Enq);
  EXPECT_EQ(Sent().substr(0, 28), "80 ctl SYN|80 data #1 len=51");
  Control(Ack);
  EXPECT_EQ(Sent().substr(0, 20), "80 data #FFFF len=88");
  Control(Ack);
  EXPECT_EQ(Sent(), "");
  EXPECT_FALSE(organiser_->Deadline());
}

TEST_F(SimOrganiser, ABlockSentAgainIsTakenOnceButTheFilesFirstBlockIsNoRepeatOfTheCommand) {
  // The command travels as block 1 and so does the file's first block; each is sent twice,
  // as the library does when it misses the ACK.
  Bytes content(700, 0);
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 7 + 1);
  const Bytes head(content.begin(), content.begin() + 512), tail(content.begin() + 512, content.end());
  for (int i = 0; i < 2; ++i) {
    Data(1, Text("DATA SEND", true));
    EXPECT_EQ(Sent(), "80 ctl ACK|");
  }
  for (int i = 0; i < 2; ++i) {
    Data(1, head);
    EXPECT_EQ(Sent(), "80 ctl ACK|");
  }
  Data(LastBlock, tail);
  EXPECT_EQ(Sent(), "80 ctl ACK|");
  std::ifstream in(root_ / "DATA.BOX", std::ios::binary);
  EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), content);
}

TEST_F(SimOrganiser, IncomingFileWithNoPacketForThirtySecondsIsDeleted) {
  const Bytes image = BuildImage("NEW", Bytes(1000, 'a'));
  Data(1, Text("FILE SEND S1:NEW", true));
  EXPECT_EQ(Sent(), "80 ctl ACK|");
  Data(1, Bytes(image.begin() + 4, image.begin() + 4 + 512));
  EXPECT_EQ(Sent(), "80 ctl ACK|");
  Advance(29999);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root_), {}), 1);  // the temporary file
  Advance(1);
  EXPECT_TRUE(std::filesystem::is_empty(root_));
  // What comes next is a command again, not the rest of the file.
  Data(LastBlock, Text("FILE DIR S1:", true));
  EXPECT_EQ(Sent(), "80 ctl ACK|");
  EXPECT_FALSE(std::filesystem::exists(root_ / "NEW"));
}

// A file of three blocks is pushed and its second data packet carries the fault; what went on
// the wire instead is compared with the packet as it should have been.  After a NAK the
// block comes again whole: each fault fires once.
TEST_F(SimOrganiser, FaultsOnASentDataPacketChangeThatPacketOnly) {
  Bytes file(1300);
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i * 7 + 3);
  Put("F", file);
  const Bytes block1 = BuildData(std::span(file).subspan(0, 512), 1, Family80);
  const Bytes block2 = BuildData(std::span(file).subspan(512, 512), 2, Family80);
  auto differing = [&](const Bytes& wire) {
    std::vector<size_t> at;
    for (size_t i = 0; i < std::min(wire.size(), block2.size()); ++i) {
      if (wire[i] != block2[i]) at.push_back(i);
    }
    return at;
  };
  struct Case {
    const char* rule;
    std::function<void(const Bytes&)> check;
  };
  const Case cases[] = {
      {"flip@2",
       [&](const Bytes& wire) {
         ASSERT_EQ(wire.size(), block2.size());
         const auto at = differing(wire);
         ASSERT_EQ(at.size(), 1u);
         EXPECT_GE(at[0], 15u);  // a data byte, so the checksum no longer matches
         EXPECT_LT(at[0], 15u + 512u);
       }},
      {"corrupt@2",
       [&](const Bytes& wire) {
         ASSERT_EQ(wire.size(), block2.size());
         const auto at = differing(wire);
         ASSERT_FALSE(at.empty());
         EXPECT_GE(at.front(), block2.size() - 2);  // the checksum only
       }},
      {"renumber@2",
       [&](const Bytes& wire) {
         ASSERT_EQ(wire.size(), block2.size());
         for (size_t i : differing(wire)) EXPECT_TRUE(i == 8 || i == 9) << i;
         const unsigned number = wire[8] | (wire[9] << 8);
         EXPECT_NE(number, 2u);
         EXPECT_NE(number, 0xFFFFu);
       }},
      {"dup@2",
       [&](const Bytes& wire) {
         Bytes twice = block2;
         twice.insert(twice.end(), block2.begin(), block2.end());
         EXPECT_EQ(wire, twice);
       }},
      {"drop@2", [&](const Bytes& wire) { EXPECT_TRUE(wire.empty()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    Arm(c.rule);
    ASSERT_EQ(organiser_->Push("F", now_).substr(0, 2), "ok");
    EXPECT_EQ(Sent(), "80 ctl ENQ|");
    Control(Syn);
    EXPECT_EQ(Wire(), block1);
    Control(Ack);
    c.check(Wire());
    Control(Nak);
    EXPECT_EQ(Sent(), "80 ctl ENQ|");
    Control(Syn);
    EXPECT_EQ(Wire(), block2);
    Control(Ack);
    EXPECT_EQ(Sent().substr(0, 24), "80 data #FFFF len=276 ok");
    Control(Ack);
    EXPECT_FALSE(organiser_->Deadline());
  }
}

TEST_F(SimOrganiser, SilentAfterTheNthDataPacketSendsItThenNothingMore) {
  Put("F", Bytes(1300, 's'));
  Arm("silent@2");
  ASSERT_EQ(organiser_->Push("F", now_).substr(0, 2), "ok");
  Control(Syn);
  EXPECT_EQ(Sent(), "80 ctl ENQ|80 data #1 len=512 ok \"ssssssssssssssssssssssss\"...|");
  Control(Ack);
  EXPECT_EQ(Sent(), "80 data #2 len=512 ok \"ssssssssssssssssssssssss\"...|");
  Control(Ack);
  Control(Enq);
  Advance(10000);  // no block sent again either
  EXPECT_EQ(Sent(), "");
  EXPECT_FALSE(organiser_->Deadline());
  EXPECT_EQ(organiser_->Push("F", now_), "error silent");
}

// CAN goes out in place of the next block (after an ACK), of the ENQ (after a NAK), or of a
// repeated ENQ; the organiser is idle afterwards.
TEST_F(SimOrganiser, CanFaultsReplaceTheReplyToAnAckANakOrARepeatedEnq) {
  Put("F", Bytes(1300, 'c'));
  struct Case {
    const char* rule;
    std::vector<uint8_t> replies;  // the library's replies after the first block; 0: 2 s pass
    const char* last_sent;         // what went out after the last of them
  };
  const Case cases[] = {
      {"can-ack@2", {Ack, Ack}, "80 ctl CAN|"},
      {"can-nak@1", {Nak}, "80 ctl CAN|"},
      {"can-nak@2", {Nak, Syn, Nak}, "80 ctl CAN|"},
      {"can-enq@2", {Nak, 0, 0}, "80 ctl CAN|"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    Arm(c.rule);
    ASSERT_EQ(organiser_->Push("F", now_).substr(0, 2), "ok");
    Control(Syn);
    EXPECT_EQ(Sent().substr(0, 29), "80 ctl ENQ|80 data #1 len=512");
    std::string last;
    for (uint8_t reply : c.replies) {
      if (reply == 0) {
        Advance(2000);
      } else {
        Control(reply);
      }
      last = Sent();
    }
    EXPECT_EQ(last, c.last_sent);
    EXPECT_FALSE(organiser_->Deadline());
    Control(Enq);
    EXPECT_EQ(Sent(), "80 ctl SYN|");
  }
}

TEST_F(SimOrganiser, FamilyFaultSendsTheOtherFamilyFromTheNthPacketOn) {
  Arm("family@2");
  Control(Enq, Family80);
  EXPECT_EQ(Sent(), "80 ctl SYN|");
  Control(Enq, Family80);
  EXPECT_EQ(Sent(), "90 ctl SYN|");
  Control(Enq, Family90);
  EXPECT_EQ(Sent(), "80 ctl SYN|");
  Put("A", Text("a"));
  Data(LastBlock, Text("FILE RECEIVE S1:A", true));
  EXPECT_EQ(Sent(), "90 ctl ACK|");
  Advance(20);
  Control(Syn);
  EXPECT_EQ(Sent(), "90 ctl ENQ|90 data #FFFF len=10 ok \"A 010000a.\"|");
  Control(Ack);
  Arm("clear");
  Control(Enq);
  EXPECT_EQ(Sent(), "80 ctl SYN|");
}

// The same seed gives the same damage; the seed line starts the choices again.
TEST_F(SimOrganiser, SeedMakesTheRandomChoicesReproducible) {
  Put("F", Bytes(300, 'r'));
  auto damaged = [&](uint32_t seed) {
    EXPECT_EQ(organiser_->Seed(seed, now_), "ok seed " + std::to_string(seed));
    Arm("flip@1");
    Arm("renumber@1");
    EXPECT_EQ(organiser_->Push("F", now_).substr(0, 2), "ok");
    Control(Syn);
    const Bytes wire = Wire();
    Control(Can);
    Wire();
    return wire;
  };
  const Bytes first = damaged(7);
  EXPECT_EQ(damaged(7), first);
  EXPECT_NE(damaged(8), first);
}

}  // namespace
}  // namespace tidelnk::sim
