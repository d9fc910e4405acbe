// Packet building, finding and decoding, checked against literal wire bytes.
#include "link/packets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace tidelnk {
namespace {

using Bytes = std::vector<uint8_t>;

// A heap copy of exactly `bytes.size()` bytes, so that the sanitizer build catches any read
// past the end of a read.
std::unique_ptr<uint8_t[]> Exact(const Bytes& bytes) {
  auto copy = std::make_unique<uint8_t[]>(bytes.size());
  // An empty vector may give a null data(), which memcpy must not be handed even for zero bytes.
  if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
  return copy;
}

// Runs ClassifyRead on an exact copy that is freed on return. Tests look at rx afterwards, so a
// packet that pointed into the read instead of holding its own bytes would show up in the
// sanitizer build.
ScanResult Classify(const Bytes& bytes, uint16_t& family, TIrDataPacket& rx) {
  auto read = Exact(bytes);
  return ClassifyRead(read.get(), static_cast<uint16_t>(bytes.size()), family, rx);
}

// The image keeps the checksum at a fixed place behind the full 512-byte data area, while on the
// wire it follows the last data byte. The two spans are therefore joined here rather than copied
// as one.
Bytes Wire(const TIrDataPacket& packet) {
  Bytes wire(packet.HeaderAndData().begin(), packet.HeaderAndData().end());
  wire.insert(wire.end(), packet.Checksum().begin(), packet.Checksum().end());
  return wire;
}

// A receive packet left holding a good earlier packet, so that no test can pass on stale data.
TIrDataPacket StaleRx() {
  // Block 7 and the first letter 'o' are what ExpectOutcomes looks for to tell an untouched or
  // half-overwritten packet. Decoding starts at 5 because the mark follows five lead-in zeros.
  const Bytes old = {'o', 'l', 'd'};
  TIrDataPacket tx;
  tx.BuildDataPacket(old.data(), 3, 7, Family80);
  auto wire = Wire(tx);
  TIrDataPacket rx;
  EXPECT_EQ(rx.DecodeDataPacket(wire.data(), static_cast<uint16_t>(wire.size()), 5), DecodeOutcome::Complete);
  EXPECT_TRUE(rx.ChecksumOk());
  return rx;
}

// The length is the one the header claims, even when it is above 512 and no such amount of data
// can be held.
struct DecodeExpect {
  uint16_t block;
  uint16_t length;
  bool checksum_ok;
  Bytes data;  // compared only when checksum_ok
};

// The family before is often set to the opposite of the one expected after, so that a classifier
// which never writes it fails. The start is the index of the 96h mark, and 0 when no packet was
// found.
struct ReadCase {
  const char* name;
  Bytes bytes;
  uint16_t family_before;
  uint8_t outcome;
  uint16_t family_after;
  uint16_t start;
  bool incomplete;
  DecodeExpect decoded;  // checked when outcome is ReplyData
};

// "abc" as block 1 of family 80h: checksum 61h + 62h + 63h = 0126h.
const Bytes Abc80 = {0, 0, 0, 0, 0, 0x96, 0x81, 0x10, 0x01, 0x00, 0x01, 0x40, 0xFE, 0x03, 0x00, 0x61, 0x62, 0x63, 0x26, 0x01};

// The drop must not exceed the size, or the unsigned subtraction wraps to a huge length.
Bytes Cut(Bytes bytes, size_t drop) {
  bytes.resize(bytes.size() - drop);
  return bytes;
}
Bytes Join(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes WithType(Bytes bytes, uint8_t type) {
  // Index 6 is the type only in a packet with the full five-zero lead-in. The checksum covers the
  // data bytes alone, so it still holds after the change.
  bytes[6] = type;
  return bytes;
}

using Classifier = ScanResult (*)(const uint8_t*, uint16_t, uint16_t&, TIrDataPacket&);

// Runs one table through either classifier, with a fresh stale packet for each case, so that no
// case depends on the one before it.
void ExpectOutcomes(const std::vector<ReadCase>& cases, Classifier classify) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TIrDataPacket rx = StaleRx();
    uint16_t family = c.family_before;
    auto read = Exact(c.bytes);
    const ScanResult r = classify(read.get(), static_cast<uint16_t>(c.bytes.size()), family, rx);
    EXPECT_EQ(r.outcome, c.outcome) << CodeName(r.outcome);
    EXPECT_EQ(family, c.family_after);
    EXPECT_EQ(r.start, c.start);
    EXPECT_EQ(r.incomplete, c.incomplete);
    // The packet is decoded into only when the outcome is ReplyData; for all other outcomes block
    // 7 of the stale packet must survive.
    if (c.outcome == ReplyData) {
      EXPECT_EQ(rx.GetBlockNumber(), c.decoded.block);
      EXPECT_EQ(rx.GetDataLength(), c.decoded.length);
      EXPECT_EQ(rx.ChecksumOk(), c.decoded.checksum_ok);
      if (c.decoded.checksum_ok) {
        EXPECT_EQ(Bytes(rx.Data().begin(), rx.Data().end()), c.decoded.data);
      }
      // Nothing of the earlier packet may remain where this one's data would be.
      if (!c.decoded.checksum_ok && c.decoded.length > 0) {
        EXPECT_NE(rx.Data()[0], 'o');
      }
    } else {
      EXPECT_EQ(rx.GetBlockNumber(), 7) << "a read without a data packet must leave the receive packet alone";
    }
  }
}

TEST(ClassifyRead, LiteralReads) {
  const Bytes abc = {'a', 'b', 'c'};
  // A start is a 96h with two zeros right before it. In "ACK behind noise" the mark at index 1 has
  // only 41h before it, so the one at index 4 counts. Received codes FFh and FDh come out as
  // ReplyUnknown, so a control packet can't pass for a data packet or a timeout. Length bytes 01h
  // 02h are low byte first, 0201h or 513; a length above 512 is not incomplete, since waiting for
  // more bytes would not help.
  const std::vector<ReadCase> cases = {
      {"empty read", {}, Family80, ReplyNone, Family80, 0, false, {}},
      {"one zero before the mark", {0x00, 0x96, 0x82, 0x06}, Family90, ReplyNone, Family90, 0, false, {}},
      {"mark at the very front", {0x96, 0x82, 0x06}, Family80, ReplyNone, Family80, 0, false, {}},
      {"ENQ of family 90h", {0x00, 0x00, 0x96, 0x92, 0x05}, Family80, ENQ, Family90, 2, false, {}},
      {"ACK behind noise", {0x41, 0x96, 0x00, 0x00, 0x96, 0x82, 0x06}, Family90, ACK, Family80, 4, false, {}},
      {"code 0 passed over", {0x00, 0x00, 0x96, 0x82, 0x00, 0x00, 0x00, 0x96, 0x82, 0x06}, Family80, ACK, Family80, 7, false, {}},
      // A code-0 packet alone records nothing, but its type byte still sets the family.
      {"code 0 alone", {0x00, 0x00, 0x96, 0x92, 0x00}, Family80, ReplyNone, Family90, 0, false, {}},
      {"unlisted code kept", {0x00, 0x00, 0x96, 0x82, 0x41}, Family80, 0x41, Family80, 2, false, {}},
      {"code 01h is not a cut-off start", {0x00, 0x00, 0x96, 0x82, 0x01}, Family80, 0x01, Family80, 2, false, {}},
      {"code FFh is no data packet", {0x00, 0x00, 0x96, 0x92, 0xFF}, Family80, ReplyUnknown, Family90, 2, false, {}},
      {"code FDh is no timeout", {0x00, 0x00, 0x96, 0x82, 0xFD}, Family90, ReplyUnknown, Family80, 2, false, {}},
      {"ACK then ENQ keeps ACK", {0, 0, 0x96, 0x82, 0x06, 0, 0, 0x96, 0x82, 0x05}, Family80, ACK, Family80, 2, false, {}},
      {"ends after the type byte", {0x00, 0x00, 0x96, 0x82}, Family90, ReplyIncomplete, Family90, 2, true, {}},
      {"ends at the mark", {0x11, 0x00, 0x00, 0x96}, Family80, ReplyIncomplete, Family80, 3, true, {}},
      {"unknown type", {0x00, 0x00, 0x96, 0x83, 0x06}, Family90, ReplyUnknown, Family90, 2, false, {}},
      {"data abc", Abc80, Family90, ReplyData, Family80, 5, false, {1, 3, true, abc}},
      {"data abc of family 90h", WithType(Abc80, 0x91), Family80, ReplyData, Family90, 5, false, {1, 3, true, abc}},
      {"data then a control packet", Join(Abc80, {0, 0, 0x96, 0x82, 0x06}), Family80, ReplyData, Family80, 5, false,
       {1, 3, true, abc}},
      {"bad checksum keeps the header", Join(Cut(Abc80, 2), {0x27, 0x01}), Family80, ReplyData, Family80, 5, false,
       {1, 3, false, {}}},
      {"empty last block",
       {0, 0, 0, 0, 0, 0x96, 0x81, 0x10, 0xFF, 0xFF, 0x01, 0x40, 0xFE, 0x00, 0x00, 0x00, 0x00},
       Family80, ReplyData, Family80, 5, false, {0xFFFF, 0, true, {}}},
      {"both checksum bytes missing", Cut(Abc80, 2), Family80, ReplyData, Family80, 5, true, {1, 3, false, {}}},
      // "a" sums to 0061h: the missing high byte would match if it read as 00h.
      {"checksum high byte 00h missing", {0, 0, 0x96, 0x81, 0x10, 0x02, 0x00, 0x01, 0x40, 0xFE, 0x01, 0x00, 0x61, 0x61},
       Family80, ReplyData, Family80, 2, true, {2, 1, false, {}}},
      {"read ends inside the header", {0x00, 0x00, 0x96, 0x91, 0x10, 0x05}, Family80, ReplyData, Family90, 2, true,
       {5, 0, false, {}}},
      {"length 513", {0, 0, 0x96, 0x81, 0x10, 0x09, 0x00, 0x01, 0x40, 0xFE, 0x01, 0x02, 0xAA, 0xBB}, Family80, ReplyData,
       Family80, 2, false, {9, 513, false, {}}},
      {"length FFFFh", {0, 0, 0x96, 0x91, 0x10, 0x34, 0x12, 0x01, 0x40, 0xFE, 0xFF, 0xFF}, Family80, ReplyData, Family90, 2,
       false, {0x1234, 0xFFFF, false, {}}},
  };
  ExpectOutcomes(cases, ClassifyRead);
}

// Noise before a reply in the same read: a false start gives way to the sound packet that
// ends the read; anything else keeps the first packet.
TEST(ClassifyReply, FalseStartsGiveWayToTheReplyThatEndsTheRead) {
  const Bytes abc = {'a', 'b', 'c'};
  // Builds a control packet as it is sent, with five lead-in zeros, so its mark lies 5 bytes after
  // whatever it is joined to: behind a 4-byte false start it is at 9.
  auto control = [](uint8_t code, uint8_t type) { return Bytes{0, 0, 0, 0, 0, 0x96, type, code}; };
  // A data header cut before its length: the reply's lead-in zeros complete it into an empty
  // block with a good checksum.
  const Bytes cut_header = {0, 0, 0x96, 0x81, 0x10, 0xF2, 0xD8, 0x01, 0x40, 0xFE};
  // A damaged block whose data and checksum end in the bytes of a CAN of family 90h.
  const Bytes damaged = {0, 0, 0, 0, 0, 0x96, 0x81, 0x10, 0x02, 0x00, 0x01, 0x40, 0xFE, 0x03, 0x00, 0x00, 0x00, 0x96,
                         0x92, 0x18};
  // The ten bytes of cut_header take four of the next five zeros as length 0000h and checksum
  // 0000h, which match. Only the packet that ends the read, with its mark at 10 + 5 = 15, shows
  // that block to be false. In the damaged block the data 00h 00h 96h sum to 0096h against a
  // checksum of 1892h, yet the five bytes that look like a CAN are the block's own and must not be
  // answered.
  const std::vector<ReadCase> cases = {
      {"unknown type, then ENQ", Join({0, 0, 0x96, 0xD0}, control(ENQ, 0x92)), Family80, ENQ, Family90, 9, false, {}},
      {"header cut before its length, then CAN", Join(cut_header, control(CAN, 0x92)), Family80, CAN, Family90, 15,
       false, {}},
      {"header with a wrong constant, then ACK", Join({0, 0, 0x96, 0x91, 0x10, 0x05}, control(ACK, 0x82)), Family90, ACK,
       Family80, 11, false, {}},
      {"unknown type, then a data packet", Join({0, 0, 0x96, 0x7E}, Abc80), Family90, ReplyData, Family80, 9, false,
       {1, 3, true, abc}},
      {"header cut before its length, then a data packet", Join(cut_header, Abc80), Family90, ReplyData, Family80, 15,
       false, {1, 3, true, abc}},
      // What stays the first packet.
      {"unknown type alone", {0x00, 0x00, 0x96, 0x83, 0x06}, Family90, ReplyUnknown, Family90, 2, false, {}},
      {"a reply that does not end the read", Join(Join({0, 0, 0x96, 0xD0}, control(ENQ, 0x82)), {0x41}), Family80,
       ReplyUnknown, Family80, 2, false, {}},
      {"a damaged block is not searched", damaged, Family80, ReplyData, Family80, 5, false, {2, 3, false, {}}},
      {"an empty inner block alone", {0, 0, 0x96, 0x91, 0x10, 0x05, 0x00, 0x01, 0x40, 0xFE, 0, 0, 0, 0}, Family80,
       ReplyData, Family90, 2, false, {5, 0, true, {}}},
      {"a sound first packet stands", Join(control(ACK, 0x82), control(ENQ, 0x92)), Family80, ACK, Family80, 5, false,
       {}},
  };
  ExpectOutcomes(cases, ClassifyReply);
}

TEST(ClassifyRead, DataPacketSplitAtEveryPoint) {
  Bytes data(40);
  // The values run from F0h to FFh and wrap to 00h up to 17h, so the data holds zeros but no start
  // mark that could be taken for a second packet.
  std::iota(data.begin(), data.end(), uint8_t{0xF0});
  TIrDataPacket tx;
  tx.BuildDataPacket(data.data(), static_cast<uint16_t>(data.size()), 0x0203, Family90);
  const Bytes wire = Wire(tx);
  ASSERT_EQ(wire.size(), DataPacketWireLength(data.size()));

  // The wire image is 17 + 40 = 57 bytes, and each prefix from none to all of it is classified as
  // a read of its own.
  for (size_t n = 0; n <= wire.size(); ++n) {
    SCOPED_TRACE("prefix of " + std::to_string(n) + " bytes");
    TIrDataPacket rx = StaleRx();
    uint16_t family = Family80;
    const ScanResult r = Classify(Bytes(wire.begin(), wire.begin() + static_cast<long>(n)), family, rx);
    // The mark is at index 5, so up to 5 bytes there are only zeros. With 6 or 7 bytes the mark,
    // or the mark and the type, is there and nothing after it; from 8 bytes on the packet is
    // decoded as data, though it stays incomplete until byte 57.
    if (n <= 5) {
      EXPECT_EQ(r.outcome, ReplyNone);
    } else if (n <= 7) {
      EXPECT_EQ(r.outcome, ReplyIncomplete);
      EXPECT_TRUE(r.incomplete);
    } else {
      EXPECT_EQ(r.outcome, ReplyData);
      EXPECT_EQ(family, Family90);
      EXPECT_EQ(r.incomplete, n < wire.size());
      EXPECT_EQ(rx.ChecksumOk(), n == wire.size());
    }
  }
}

TEST(DecodeDataPacket, OutcomesAndBounds) {
  // Called directly: the start need not have any lead-in, and a start past the read reads zeros.
  auto read = Exact(Abc80);
  TIrDataPacket rx = StaleRx();
  EXPECT_EQ(rx.DecodeDataPacket(read.get(), static_cast<uint16_t>(Abc80.size()), 5), DecodeOutcome::Complete);
  EXPECT_TRUE(rx.ChecksumOk());
  // Only the high checksum byte, 01h, is gone, and that alone must keep the checksum from counting
  // as good.
  EXPECT_EQ(rx.DecodeDataPacket(read.get(), static_cast<uint16_t>(Abc80.size() - 1), 5), DecodeOutcome::Incomplete);
  EXPECT_FALSE(rx.ChecksumOk());
  // All fields read as zero here, so length 0 and checksum 0000h would agree with each other; the
  // outcome must still be Incomplete.
  EXPECT_EQ(rx.DecodeDataPacket(read.get(), static_cast<uint16_t>(Abc80.size()), 60000), DecodeOutcome::Incomplete);
  EXPECT_EQ(rx.GetDataLength(), 0);

  // The mark is the first byte, so decoding starts at 0. The length is 0201h, one more than a
  // block can hold.
  const Bytes big = {0x96, 0x81, 0x10, 0x00, 0x00, 0x01, 0x40, 0xFE, 0x01, 0x02};
  auto big_read = Exact(big);
  EXPECT_EQ(rx.DecodeDataPacket(big_read.get(), static_cast<uint16_t>(big.size()), 0), DecodeOutcome::Oversized);
  EXPECT_FALSE(rx.ChecksumOk());
  EXPECT_EQ(rx.GetDataLength(), 513);
  // The claimed 513 is still reported, but the spans stop at the 512 bytes of storage; with the 15
  // header bytes that makes 527, the index at which the checksum begins in the image.
  EXPECT_EQ(rx.Data().size(), MaxDataLength);
  EXPECT_EQ(rx.HeaderAndData().size(), DataImageSize - ChecksumLength);
}

TEST(BuildDataPacket, WireImages) {
  struct Case {
    const char* name;
    Bytes data;
    uint8_t sum_low, sum_high;
  };
  // The checksum is a 16-bit sum of unsigned bytes, sent low byte first. 80h + 7Fh + FFh is 01FEh,
  // where signed bytes would give another sum. 512 times FFh is 1FE00h, of which FE00h is kept.
  const std::vector<Case> cases = {
      {"no data", {}, 0x00, 0x00},
      {"abc", {'a', 'b', 'c'}, 0x26, 0x01},
      {"bytes above 7Fh count unsigned", {0x80, 0x7F, 0xFF}, 0xFE, 0x01},
      {"512 x FFh wraps", Bytes(512, 0xFF), 0x00, 0xFE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TIrDataPacket tx;
    tx.BuildDataPacket(c.data.data(), static_cast<uint16_t>(c.data.size()), 0xFFFF, Family80);
    const Bytes wire = Wire(tx);
    // The 17 bytes are 15 of lead-in and header plus 2 of checksum.
    ASSERT_EQ(wire.size(), 17 + c.data.size());
    // Block number and length both go low byte first. Block FFFFh reads the same either way, so
    // the byte order of the block is pinned by the Abc80 comparison at the end.
    const Bytes header = {0, 0, 0, 0, 0, 0x96, 0x81, 0x10, 0xFF, 0xFF, 0x01, 0x40, 0xFE,
                          static_cast<uint8_t>(c.data.size() & 0xFF), static_cast<uint8_t>(c.data.size() >> 8)};
    EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 15), header);
    EXPECT_EQ(Bytes(wire.begin() + 15, wire.end() - 2), c.data);
    EXPECT_EQ(wire[wire.size() - 2], c.sum_low);
    EXPECT_EQ(wire[wire.size() - 1], c.sum_high);
    // In the image the checksum sits behind the full data area.
    EXPECT_EQ(tx.Image()[527], c.sum_low);
    EXPECT_EQ(tx.Image()[528], c.sum_high);
  }
  TIrDataPacket tx;
  const Bytes abc = {'a', 'b', 'c'};
  tx.BuildDataPacket(abc.data(), 3, 1, Family80);
  // Ties the builder to the literal that the reading tests use, so both directions are held to the
  // same bytes.
  EXPECT_EQ(Wire(tx), Abc80);
}

TEST(BuildDataPacket, OverlongLengthIsClamped) {
  // All 600 bytes exist, so copying too many would not be a read past the source; the sum below
  // tells the difference instead. 512 ones give 0200h, 600 would give 0258h.
  const Bytes source(600, 0x01);
  TIrDataPacket tx;
  // In a debug build the call must die, which happens in a child process and leaves tx here
  // unfilled. With NDEBUG the call runs in this process, so only then can the clamped packet be
  // looked at.
  EXPECT_DEBUG_DEATH(tx.BuildDataPacket(source.data(), 600, 1, Family80), "");
#ifdef NDEBUG
  EXPECT_EQ(tx.GetDataLength(), MaxDataLength);
  EXPECT_EQ(Wire(tx).size(), DataPacketWireLength(MaxDataLength));
  EXPECT_EQ(tx.Checksum()[0], 0x00);
  EXPECT_EQ(tx.Checksum()[1], 0x02);
#endif
}

// One family variable goes through receiving and sending in turn, as in the link: each classified
// packet sets it, and the next packet built must carry the matching type, 81h or 82h for Family80
// and 91h or 92h for Family90.
TEST(Packets, FamilyFollowsTheLastReceivedPacket) {
  uint16_t family = Family80;
  TIrDataPacket rx, tx;
  TIrControlPacket control;

  EXPECT_EQ(Classify({0, 0, 0x96, 0x92, SYN}, family, rx).outcome, SYN);
  ASSERT_EQ(family, Family90);
  control.Fill(ACK, family);
  EXPECT_EQ(Bytes(control.Bytes().begin(), control.Bytes().end()), (Bytes{0, 0, 0, 0, 0, 0x96, 0x92, ACK}));
  // A null source is accepted together with length 0, as for a packet without data.
  tx.BuildDataPacket(nullptr, 0, 4, family);
  EXPECT_EQ(tx.Image()[6], 0x91);
  // What we send in family 90h is read back as family 90h data.
  EXPECT_EQ(Classify(Wire(tx), family, rx).outcome, ReplyData);
  EXPECT_EQ(family, Family90);
  EXPECT_EQ(rx.GetBlockNumber(), 4);

  EXPECT_EQ(Classify(Abc80, family, rx).outcome, ReplyData);
  ASSERT_EQ(family, Family80);
  control.Fill(NAK, family);
  EXPECT_EQ(Bytes(control.Bytes().begin(), control.Bytes().end()), (Bytes{0, 0, 0, 0, 0, 0x96, 0x82, NAK}));
  tx.BuildDataPacket(nullptr, 0, 4, family);
  EXPECT_EQ(tx.Image()[6], 0x81);

  // Only 80h gives the low family; the zero of a link state not yet opened gives 90h types.
  tx.BuildDataPacket(nullptr, 0, 4, 0);
  control.Fill(ENQ, 0);
  EXPECT_EQ(tx.Image()[6], 0x91);
  EXPECT_EQ(control.Bytes()[6], 0x92);
}

TEST(Packets, CodeNames) {
  // A code without a name is written as two upper-case hex digits, with a leading zero where
  // needed, as for 02h.
  const std::vector<std::pair<uint8_t, std::string>> cases = {
      {ENQ, "ENQ"}, {ACK, "ACK"}, {NAK, "NAK"}, {SYN, "SYN"}, {CAN, "CAN"},
      {ReplyTimeout, "ReplyTimeout"}, {ReplyUnknown, "ReplyUnknown"}, {ReplyData, "ReplyData"},
      {ReplyNone, "none"}, {ReplyIncomplete, "incomplete"}, {0x41, "0x41"}, {0xAB, "0xAB"}, {0x02, "0x02"},
  };
  for (const auto& [code, name] : cases) EXPECT_EQ(CodeName(code), name);
}

TEST(PacketsRandom, BuildThenFindBehindNoiseAndCuts) {
  // The seed is fixed, so a failing round comes up again on the next run of the same build.
  std::mt19937 rng(0x71DE);
  std::uniform_int_distribution<int> byte(0, 255);
  TIrDataPacket rx;  // reused, so each round starts from the previous round's packet
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Bytes data(std::uniform_int_distribution<size_t>(0, MaxDataLength)(rng));
    for (auto& b : data) b = static_cast<uint8_t>(byte(rng));
    const auto block = static_cast<uint16_t>(std::uniform_int_distribution<int>(0, 0xFFFF)(rng));
    const uint16_t sent_family = round % 2 ? Family90 : Family80;
    TIrDataPacket tx;
    tx.BuildDataPacket(data.data(), static_cast<uint16_t>(data.size()), block, sent_family);

    // Noise without a start mark, so the packet's own mark is the first start.
    Bytes read(std::uniform_int_distribution<size_t>(0, 24)(rng));
    // The remainder by 96h is at most 95h, so no mark can arise, while zeros stay frequent enough
    // to run into the packet's lead-in.
    for (auto& b : read) b = static_cast<uint8_t>(byte(rng) % 3 == 0 ? 0 : byte(rng) % 0x96);
    const size_t mark = read.size() + 5;
    read = Join(read, Wire(tx));

    // Starts from the other family, so the check below passes only if the read itself set it.
    uint16_t family = sent_family == Family80 ? Family90 : Family80;
    ScanResult r = Classify(read, family, rx);
    ASSERT_EQ(r.outcome, ReplyData);
    EXPECT_EQ(r.start, mark);
    EXPECT_FALSE(r.incomplete);
    EXPECT_EQ(family, sent_family);
    ASSERT_TRUE(rx.ChecksumOk());
    EXPECT_EQ(rx.GetBlockNumber(), block);
    EXPECT_EQ(Bytes(rx.Data().begin(), rx.Data().end()), data);

    // The cut is at most one byte short of the whole, so the packet's last checksum byte is
    // missing in each round.
    const size_t n = std::uniform_int_distribution<size_t>(0, read.size() - 1)(rng);
    r = Classify(Bytes(read.begin(), read.begin() + static_cast<long>(n)), family, rx);
    // The mark byte has index mark, so a read of that many bytes stops just before it. With 3
    // bytes of noise the mark is at 8: 8 bytes give ReplyNone, 9 and 10 ReplyIncomplete, 11 or
    // more ReplyData.
    const uint8_t expected = n <= mark ? ReplyNone : n <= mark + 2 ? ReplyIncomplete : ReplyData;
    EXPECT_EQ(r.outcome, expected) << "cut at " << n;
    EXPECT_EQ(r.incomplete, expected != ReplyNone);
    if (expected == ReplyData) {
      EXPECT_FALSE(rx.ChecksumOk());
    }
  }
}

// The expected outcome is not known for random bytes, so the checks are rules that must hold for
// any read, compared with the bytes themselves.
TEST(PacketsRandom, ArbitraryReadsStayInBounds) {
  std::mt19937 rng(0x5EED);
  std::uniform_int_distribution<int> byte(0, 255);
  const uint8_t likely[] = {0x00, 0x00, 0x00, 0x96, 0x81, 0x91, 0x82, 0x92, 0x02, 0x01};
  TIrDataPacket rx;
  for (int round = 0; round < 3000; ++round) {
    Bytes read(std::uniform_int_distribution<size_t>(0, 600)(rng));
    // About half the bytes come from the short table, so that two zeros, a mark and a type meet
    // often; evenly random bytes would seldom form a start.
    for (auto& b : read) b = byte(rng) % 2 ? likely[byte(rng) % 10] : static_cast<uint8_t>(byte(rng));
    if (round % 3 == 0 && read.size() > 20) {
      // Plant a real packet, sometimes damaged, so complete decodes are common too.
      Bytes data(std::uniform_int_distribution<size_t>(0, 40)(rng), 0x5A);
      TIrDataPacket tx;
      tx.BuildDataPacket(data.data(), static_cast<uint16_t>(data.size()), 3, Family80);
      Bytes wire = Wire(tx);
      // Of the rounds that plant a packet, the odd ones such as 3 and 9 flip one bit in it, and
      // the even ones such as 0 and 6 leave it whole.
      if (round % 2) wire[byte(rng) % wire.size()] ^= 0x10;
      const size_t at = std::uniform_int_distribution<size_t>(0, read.size() - 1)(rng);
      read.insert(read.begin() + static_cast<long>(at), wire.begin(), wire.end());
      // Cutting back to 600 bytes can take off the end of the planted packet, which adds
      // unfinished packets to the mix.
      read.resize(std::min<size_t>(read.size(), 600));
    }
    const auto count = static_cast<uint16_t>(read.size());
    uint16_t family = Family80;
    const ScanResult r = Classify(read, family, rx);
    // Without a start there is no mark to check, and start is 0, which would make the indexes
    // below wrap.
    if (r.outcome == ReplyNone) continue;
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_GE(r.start, 2);
    ASSERT_LT(r.start, count);
    EXPECT_EQ(read[r.start], 0x96);
    EXPECT_EQ(read[r.start - 1], 0);
    EXPECT_EQ(read[r.start - 2], 0);
    // A control packet may carry code 01h itself; only the flag tells a cut-off start from it.
    EXPECT_EQ(r.outcome == ReplyIncomplete && r.incomplete, size_t{r.start} + 2 >= count);
    // Only a data packet writes rx; after other outcomes it still holds one from an earlier round.
    if (r.outcome != ReplyData) continue;
    EXPECT_EQ(family, read[r.start + 1] == 0x91 ? Family90 : Family80);
    if (rx.ChecksumOk()) {
      const size_t length = rx.GetDataLength();
      ASSERT_FALSE(r.incomplete);
      // The mark and the nine header bytes after it make 10, and the checksum 2 more. A good
      // checksum must rest on bytes that were all in the read, never on zeros assumed past its
      // end.
      ASSERT_LE(size_t{r.start} + 12 + length, count);
      // Data begins 10 bytes after the mark, and the checksum follows directly at 10 + length; for
      // 3 bytes of data that is 13 and 14.
      const Bytes wire_data(read.begin() + r.start + 10, read.begin() + r.start + 10 + static_cast<long>(length));
      EXPECT_EQ(Bytes(rx.Data().begin(), rx.Data().end()), wire_data);
      EXPECT_EQ(rx.Checksum()[0], read[r.start + 10 + length]);
      EXPECT_EQ(rx.Checksum()[1], read[r.start + 11 + length]);
    }
  }
}

}  // namespace
}  // namespace tidelnk
