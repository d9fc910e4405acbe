// The packet trace: what each run of bytes on the line is said to be.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "packet_trace.h"

namespace tidelnk::cli {
namespace {

using Bytes = std::vector<uint8_t>;

// Control packets in this table are five zeros, 96h, the type and the control code.
const Bytes Enq = {0, 0, 0, 0, 0, 0x96, 0x82, 0x05};
// The type is 92h here and 82h above, yet both must be described as control packets.
const Bytes SynFamily90 = {0, 0, 0, 0, 0, 0x96, 0x92, 0x16};
// Block 1 of family 80h carrying "abc" (checksum 0126h).
const Bytes Abc = {0, 0, 0, 0, 0, 0x96, 0x81, 0x10, 0x01, 0x00, 0x01, 0x40, 0xFE, 0x03, 0x00, 'a', 'b', 'c', 0x26, 0x01};

// Puts packets end to end, as one read from the line can deliver them.
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The summary lines only (the hex dump lines start with four blanks).
std::vector<std::string> Summaries(TraceDirection direction, const Bytes& bytes) {
  std::vector<std::string> summaries;
  for (const std::string& line : DescribeTraffic(direction, bytes)) {
    // rfind with position 0 only tests the start of the line, so blanks further on in a summary do
    // no harm.
    if (line.rfind("    ", 0) != 0) summaries.push_back(line);
  }
  return summaries;
}

struct Case {
  const char* what;
  TraceDirection direction;
  Bytes bytes;
  std::vector<std::string> summaries;
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }
};

class TraceTable : public testing::TestWithParam<Case> {};

// Comparing the whole vectors checks the order and number of the summaries too, so a packet
// reported twice or left out fails.
TEST_P(TraceTable, DescribesEveryPacketOfARead) {
  const Case& c = GetParam();
  EXPECT_EQ(Summaries(c.direction, c.bytes), c.summaries) << c.what;
}

// The cut case keeps 17 of the 20 bytes of Abc: 15 up to the length field, then "ab", hence 2
// bytes of 3. The unknown type has only two leading zeros and is still found by its 96h; the byte
// after its type is counted as stray. In the last case the length field holds two asterisks,
// 2A2Ah, which cannot be used as a count, so no data length is given.
INSTANTIATE_TEST_SUITE_P(
    Reads, TraceTable,
    testing::Values(
        Case{"a control packet", TraceDirection::ToOrganiser, Enq, {">> ENQ (control packet, type 82h)"}},
        Case{"a data block", TraceDirection::FromOrganiser, Abc, {"<< data block 1, type 81h, 3 data bytes"}},
        Case{"two packets in one read", TraceDirection::FromOrganiser, Join({SynFamily90, Abc}),
             {"<< SYN (control packet, type 92h)", "<< data block 1, type 81h, 3 data bytes"}},
        Case{"stray bytes first", TraceDirection::FromOrganiser, Join({{0x41, 0x42}, Enq}),
             {"<< 2 other bytes", "<< ENQ (control packet, type 82h)"}},
        Case{"a data packet cut short", TraceDirection::FromOrganiser, Bytes(Abc.begin(), Abc.begin() + 17),
             {"<< data block 1, type 81h, 3 data bytes, cut after 2 bytes in this read"}},
        Case{"an unknown type", TraceDirection::FromOrganiser, {0, 0, 0x96, 0x83, 0x06},
             {"<< packet of unknown type 83h", "<< 1 other byte"}},
        Case{"a last block with a masked length", TraceDirection::ToOrganiser,
             {0, 0, 0, 0, 0, 0x96, 0x81, 0x10, 0xFF, 0xFF, 0x01, 0x40, 0xFE, '*', '*', 'P', '*'},
             {">> data block FFFFh (last), type 81h, length field 2A2Ah (masked or damaged)"}}),
    [](const testing::TestParamInfo<Case>& info) {
      // GoogleTest allows only letters, digits and underscores here: "a data block" becomes
      // a_data_block.
      std::string name;
      for (const char c : std::string(info.param.what)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

TEST(Trace, DumpsEveryByteInHexSixteenALine) {
  // Abc has 20 bytes, dumped as 16 and 4. The ENQ then starts a dump line of its own instead of
  // filling up the second one.
  const Bytes read = Join({Abc, Enq});
  const std::vector<std::string> lines = DescribeTraffic(TraceDirection::FromOrganiser, read);
  ASSERT_EQ(lines.size(), 5u);  // the block: summary and 2 dump lines; the ENQ: summary and 1
  // Four blanks, then three characters a byte: two hex digits and a blank.
  EXPECT_EQ(lines[1].substr(0, 4 + 16 * 3), "    00 00 00 00 00 96 81 10 01 00 01 40 fe 03 00 61 ");
  EXPECT_EQ(lines[2].substr(0, 4 + 4 * 3), "    62 63 26 01 ");
  // The text column shows 62h 63h 26h as bc& and the unprintable 01h as a dot.
  EXPECT_NE(lines[2].find("bc&."), std::string::npos);
  EXPECT_EQ(lines[4].substr(0, 4 + 8 * 3), "    00 00 00 00 00 96 82 05 ");
}

}  // namespace
}  // namespace tidelnk::cli
