// The formats that cross the library's boundary, as tables of literal bytes:
// the directory answer, the file image header, the walk through a backup
// file, and the organiser's status answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "formats/backup_walk.h"
#include "formats/command_words.h"
#include "formats/directory_answer.h"
#include "formats/image_header.h"
#include "formats/organiser_status.h"

namespace tidelnk {
namespace {

using Bytes = std::vector<uint8_t>;
using Names = std::vector<std::string>;

// Turns each character into one byte. A row with a NUL inside must hand over a std::string built
// with an explicit length, because a plain literal would stop at its first NUL.
Bytes B(const std::string& text) { return Bytes(text.begin(), text.end()); }

struct DirectoryCase {
  const char* what;
  Bytes answer;
  Names names;
};

// 1Ah ends the list only where a name would begin behind an earlier one: "A", NUL, 1Ah gives just
// "A", while an answer of 1Ah alone is a name. In the row with bytes behind the end mark the
// literal is split, since "\x1AB" would be read as one hex escape.
TEST(DirectoryAnswer, NamesAreTakenUpToTheEndMarkOrTheEnd) {
  // Ten characters over the 50 that are kept. The expected "Z" behind it shows that the cut
  // characters are skipped up to their NUL and don't turn into a second name.
  const std::string long_name(60, 'L');
  const DirectoryCase cases[] = {
      {"two names and the end mark", B(std::string("A\0B\0\x1A", 5)), {"A", "B"}},
      {"without the end mark", B(std::string("A\0B\0", 4)), {"A", "B"}},
      {"the end mark alone is a name", {0x1A}, {"\x1A"}},
      {"an empty answer", {}, {}},
      {"two NULs give an empty name", B(std::string("A\0\0B\0", 5)), {"A", "", "B"}},
      {"a last name without its NUL", B(std::string("MEMO\0PLAN.T", 11)), {"MEMO", "PLAN.T"}},
      {"nothing behind the end mark counts", B(std::string("A\0\x1A" "B\0", 5)), {"A"}},
      {"a long name is cut and the walk goes on",
       B(long_name + std::string("\0Z\0", 3)), {std::string(50, 'L'), "Z"}},
      {"a NUL alone is one empty name", {0}, {""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DirectoryNames(c.answer), c.names) << c.what;
  }
}

// An empty line stands for an empty name and must survive, or the names behind it would move up. A
// last line without CR LF still counts.
TEST(DirectoryAnswer, ListingLinesGiveBackTheNamesWritten) {
  EXPECT_EQ(ListingLines(B("A\r\n\r\nB\r\n")), Names({"A", "", "B"}));
  EXPECT_EQ(ListingLines(B("LAST")), Names({"LAST"}));
  EXPECT_EQ(ListingLines({}), Names{});
  EXPECT_EQ(ListingLines(B("X\rY\r\n")), Names({"X\rY"})) << "only CR LF ends a line";
}

// Rows with readable false leave name and length at their defaults, which are never compared.
struct HeaderCase {
  const char* what;
  std::string head;
  bool readable;
  std::string name = {};
  uint32_t length = 0;
};

// The digits are three bytes, lowest first: "452301" is 45h, 23h, 01h, so 012345h. The name may
// have 19 characters at most and the blank must follow it directly.
TEST(ImageHeader, NameBlankAndSixHexDigitsLowestByteFirst) {
  const HeaderCase cases[] = {
      {"the digits 4,5,2,3,0,1 give 12345h", "MEMO.TXT 452301rest", true, "MEMO.TXT", 0x012345},
      {"lower case digits", "a 0aff10", true, "a", 0x10FF0A},
      {"low 16 bits of 2 is a length like any", "TWO 020000", true, "TWO", 2},
      {"nothing behind the digits", "X 000000", true, "X", 0},
      {"a name of 19 characters", std::string(19, 'N') + " 010000", true, std::string(19, 'N'), 1},
      {"a name of 20 characters", std::string(20, 'N') + " 010000", false},
      {"no blank at all", "NOBLANKATALL", false},
      {"an empty name", " 010000", false},
      {"a length character that is no digit", "MEMO 4G2301", false},
      {"a blank among the digits", "MEMO 45 301", false},
      {"five digits and the end", "MEMO 45230", false},
      {"a NUL in the name", std::string("ME\0O 010000", 11), false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto header = ParseImageHeader(B(c.head));
    ASSERT_EQ(header.has_value(), c.readable);
    // Both sides agreed that there is no header, so there is nothing to compare, and reading the
    // empty optional would be undefined.
    if (!header) continue;
    EXPECT_EQ(header->name, c.name);
    EXPECT_EQ(header->length, c.length);
    // The 8 is the blank, six digits and the end byte. For MEMO.TXT that is 8 + 8 + 74565 = 74581,
    // although the row holds only four content bytes: the length comes from the header, not from
    // what is present.
    EXPECT_EQ(header->ImageLength(), static_cast<int64_t>(c.name.size() + 8 + c.length));
  }
}

// Cut means more bytes could still complete the header. What is already wrong wins over the
// missing end: "SCHED 0G" is short too, yet its G makes it BadLength. The name is reported once
// its blank has been found, even if the digits fail.
TEST(ImageHeader, TellsACutHeaderFromABadOne) {
  const struct {
    const char* what;
    std::string head;
    HeaderFault fault;
    std::string name;
  } cases[] = {
      {"ends inside the name", "SCHED", HeaderFault::Cut, ""},
      {"ends inside the digits", "SCHED 0A0", HeaderFault::Cut, "SCHED"},
      {"a bad digit before the end", "SCHED 0G", HeaderFault::BadLength, "SCHED"},
      {"twenty bytes and no blank", std::string(20, 'N'), HeaderFault::NoName, ""},
      {"a NUL before the end", std::string("SC\0", 3), HeaderFault::NoName, ""},
      {"a control byte is a name's like any", "ME\nMO 010000", HeaderFault::None, "ME\nMO"},
  };
  for (const auto& c : cases) {
    const HeaderScan scan = ScanImageHeader(B(c.head));
    EXPECT_EQ(scan.fault, c.fault) << c.what;
    EXPECT_EQ(scan.name, c.name) << c.what;
  }
}

TEST(ImageHeader, AnImageBuiltReadsBackWithItsNameAndLength) {
  EXPECT_EQ(ImageHeaderText("MEMO.TXT", 0x012345), "MEMO.TXT 452301");
  const std::vector<uint8_t> image = BuildImage("MEMO.TXT", B("buy lemons"));
  const auto header = ParseImageHeader(image);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->length, 10u);
  EXPECT_EQ(header->ImageLength(), static_cast<int64_t>(image.size()));
  EXPECT_EQ(image.back(), ImageEndByte);
  for (const std::string& name : {std::string(), std::string("A B"), std::string(20, 'N')}) {
    EXPECT_FALSE(IsImageName(name)) << name;
  }
  EXPECT_FALSE(IsImageName(std::string("A\0B", 3)));
  // A name passes if the header can carry it, which says nothing about its use as a path: dots,
  // slashes and control bytes are accepted.
  EXPECT_TRUE(IsImageName("../ESC\x1b"));
}

TEST(CommandWords, TheDrivePrefixAndTheFileSendWording) {
  EXPECT_EQ(SplitDrive("S2:MEMO.TXT").drive, "S2:");
  EXPECT_EQ(SplitDrive("S2:MEMO.TXT").name, "MEMO.TXT");
  EXPECT_EQ(SplitDrive("MEMO.TXT").drive, DefaultDrive);
  EXPECT_EQ(SplitDrive("s2:X").drive, DefaultDrive) << "the drive's S is upper case";
  EXPECT_STREQ(Commands(CommandSet::Zr5000).FileSend, "FILE SEND 0200 ");
  EXPECT_STREQ(Commands(CommandSet::IqZq).FileSend, "FILE SEND ");
  EXPECT_FALSE(NamesAFile(""));
  EXPECT_FALSE(NamesAFile("\x1A"));
  EXPECT_TRUE(NamesAFile("\x1A\x1A"));
}

// Bytes in memory as the walk's source, counting any read outside them.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(Bytes bytes) : bytes_(std::move(bytes)) {}
  int64_t Size() const override { return static_cast<int64_t>(bytes_.size()); }
  // Reading at exactly Size() is allowed and gives 0 bytes, and a count reaching past the end is
  // shortened. Only an offset outside the source is counted and answered with -1.
  long ReadAt(int64_t offset, uint8_t* buffer, size_t count) override {
    if (offset < 0 || offset > Size()) {
      ++reads_outside;
      return -1;
    }
    const size_t n = std::min(count, bytes_.size() - static_cast<size_t>(offset));
    std::copy_n(bytes_.begin() + offset, n, buffer);
    return static_cast<long>(n);
  }
  int reads_outside = 0;

 private:
  Bytes bytes_;
};

// Walks the whole source: the names of the images found and how the walk ended.
std::pair<Names, BackupStep::Kind> Walk(const Bytes& bytes) {
  MemorySource source(bytes);
  Names names;
  int64_t start = 0;
  for (;;) {
    // Each step starts where the last image ended, so a wrong Next() would show up in every later
    // name.
    const BackupStep step = FindImage(source, start);
    if (step.kind != BackupStep::Image) {
      EXPECT_EQ(source.reads_outside, 0);
      EXPECT_EQ(step.kind == BackupStep::Damaged, step.damage != BackupDamage::None);
      return {names, step.kind};
    }
    names.push_back(step.header.name);
    EXPECT_GT(step.Next(), start);
    start = step.Next();
  }
}

// Writes the header without ImageHeaderText, so the walk is tested against independent bytes. 700
// bytes of content is 2BCh and gives "BC0200". Content must stay below 2^24 bytes to fit six
// digits.
Bytes Image(const std::string& name, const std::string& content) {
  char digits[7];
  std::snprintf(digits, sizeof digits, "%02X%02X%02X", unsigned(content.size() & 0xFF),
                unsigned((content.size() >> 8) & 0xFF), unsigned(content.size() >> 16));
  return B(name + " " + digits + content + "\x1A");
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Images in front of the damage are still reported, the damaged one is not. A foreign end byte is
// accepted only when it is the file's last byte: "C 010000cX" passes at the end, but C ending at
// "z" with more bytes behind it is damage.
TEST(BackupWalk, CutsWholeImagesAndStopsAtTheFirstDamage) {
  const Bytes a = Image("A.TXT", "alpha"), b = Image("B", std::string(700, 'b'));
  const Bytes big = Image("BIG.DAT", std::string(70000, 'g'));
  struct {
    const char* what;
    Bytes bytes;
    Names names;
    BackupStep::Kind end;
  } cases[] = {
      {"empty", {}, {}, BackupStep::End},
      {"whole images", Cat({a, b, big}), {"A.TXT", "B", "BIG.DAT"}, BackupStep::End},
      {"no blank within 20 bytes", Cat({a, B(std::string(30, 'x'))}), {"A.TXT"}, BackupStep::Damaged},
      {"length characters that are no digits", Cat({a, b, B("C 0Z0000c\x1A")}), {"A.TXT", "B"}, BackupStep::Damaged},
      {"ends inside a header", Cat({a, B("C 01")}), {"A.TXT"}, BackupStep::Damaged},
      {"ends inside an image", Cat({a, Bytes(b.begin(), b.end() - 1)}), {"A.TXT"}, BackupStep::Damaged},
      {"ends inside the first image", Bytes(big.begin(), big.begin() + 40000), {}, BackupStep::Damaged},
      {"a length beyond the file", Cat({a, B("C FFFFFF")}), {"A.TXT"}, BackupStep::Damaged},
      // The length 3 of C ends it at its "z"; its end mark and B would pass for the next name.
      {"a wrong length, behind it a later name", Cat({a, B("C 030000wxyz\x1a"), b}), {"A.TXT"},
       BackupStep::Damaged},
      {"another end byte behind the last image", Cat({a, B("C 010000cX")}), {"A.TXT", "C"}, BackupStep::End},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto [names, end] = Walk(c.bytes);
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(end, c.end);
  }
}

// The second character is read as a hex digit: B is 1011b, so locked, A is 1010b, so not. The CR
// must be the third character, and whatever follows it is ignored. Anything malformed counts as
// not locked. "\0" "1\r" is split because "\01" would be a single octal escape.
TEST(OrganiserStatus, BitZeroOfTheSecondCharacterTellsLocked) {
  const struct {
    std::string answer;
    bool locked;
  } cases[] = {
      {"00\r", false}, {"01\r", true},  {"0B\r", true},   {"0b\r", true},         {"0A\r", false},
      {"0G\r", false}, {"01", false},   {"01\n", false},  {std::string("\0" "1\r", 3), false},
      {"01\rmore", true}, {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StatusSaysLocked(c.answer), c.locked) << c.answer;
  }
}

}  // namespace
}  // namespace tidelnk
