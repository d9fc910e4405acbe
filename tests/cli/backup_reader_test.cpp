// The backup file scanner: a table of literal backup files, whole and damaged,
// and what the scan makes of each.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "backup_reader.h"
#include "formats/image_header.h"

namespace tidelnk::cli {
namespace {

// An image as the organiser sends it: name, blank, length digits, content, 1Ah.
std::string Image(const std::string& name, const std::string& content) {
  // Passes the size along with the pointer, so a content may hold a NUL. The image comes back as a
  // string so that tests can join images with + and cut them with substr.
  const auto bytes = BuildImage(name, {reinterpret_cast<const uint8_t*>(content.data()), content.size()});
  return {bytes.begin(), bytes.end()};
}

// Tests pass temporary strings and use the scan after these are gone, so nothing in a BackupScan
// may point back into the bytes.
BackupScan Scan(const std::string& bytes) {
  return ScanBackup({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
}

// One row of the table. damage_offset and damaged_name count only when damage is not None; the
// sound rows fill them with 0 and "".
struct Case {
  const char* what;
  std::string bytes;
  std::vector<std::string> names;  // the whole images found, in order
  BackupDamage damage;
  uint64_t damage_offset;
  std::string damaged_name;
  // GoogleTest finds this by its name and prints the description for a failing row instead of the
  // raw bytes of the struct.
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }
};

// A test name from a case's description: letters and digits, the rest underscores.
std::string CaseName(const char* what) {
  std::string name;
  // GoogleTest takes only letters, digits and underscores in a parameter's name, and no name
  // twice, so two descriptions must differ in more than punctuation. The cast is needed because
  // isalnum is undefined for a negative char.
  for (const char c : std::string(what)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

class BackupScanTable : public testing::TestWithParam<Case> {};

// Names are compared for damaged files too: the images before the damage must still be found, and
// none may be reported from behind it.
TEST_P(BackupScanTable, FindsTheWholeImagesAndWhereTheDamageIs) {
  const Case& c = GetParam();
  const BackupScan scan = Scan(c.bytes);
  std::vector<std::string> names;
  for (const BackupImage& image : scan.images) names.push_back(image.name);
  EXPECT_EQ(names, c.names);
  EXPECT_EQ(scan.damage, c.damage);
  // A sound file has no place of damage to compare.
  if (c.damage != BackupDamage::None) {
    EXPECT_EQ(scan.damage_offset, c.damage_offset);
    EXPECT_EQ(scan.damaged_name, c.damaged_name);
    EXPECT_FALSE(DescribeDamage(scan).empty());
  }
}

// Stands before the damaged image in many rows, so their damage lies at byte 28, counted from the
// start of the file. Changing its name or content shifts that 28 and the 15, 12, 8 and 70012
// expected further down.
const std::string MemoImage = Image("MEMO.TXT", "buy lemons\r\n");          // header 15, content 12, end 1: 28 bytes
const std::string NineteenImage = Image("ABCDEFGHIJKLMNOPQRS", "x");        // the longest name

// The six length digits are hex, low byte first: "010000" is 1, "0a0000" is 10 and "100000" is 16,
// so "B 100000short" has 5 of its 16 bytes and is cut. A damaged name is expected only once its
// closing blank was read: "SCHED" at the end of the file gives none, "SCHED 0A0" gives SCHED. The
// NUL row needs the explicit length, or the string would end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Backups, BackupScanTable,
    testing::Values(
        Case{"empty", "", {}, BackupDamage::None, 0, ""},
        Case{"two images", MemoImage + Image("K.SET", "\x01"), {"MEMO.TXT", "K.SET"}, BackupDamage::None, 0, ""},
        Case{"an empty file's image", Image("EMPTY", ""), {"EMPTY"}, BackupDamage::None, 0, ""},
        Case{"a name of 19 characters", NineteenImage, {"ABCDEFGHIJKLMNOPQRS"}, BackupDamage::None, 0, ""},
        Case{"lower-case length digits", "A 0a0000abcdefghij\x1a", {"A"}, BackupDamage::None, 0, ""},
        Case{"a name of 20 characters", "ABCDEFGHIJKLMNOPQRST 010000x\x1a", {}, BackupDamage::NoName, 0, ""},
        Case{"starts with a blank", MemoImage + " 010000x\x1a", {"MEMO.TXT"}, BackupDamage::NoName, 28, ""},
        // The library's restore sends such an image whole, so it is whole here too.
        Case{"a control character in the name", "ME\nMO 010000x\x1a", {"ME\nMO"}, BackupDamage::None, 0, ""},
        Case{"a NUL in the name", std::string("ME\0MO 010000x\x1a", 15), {}, BackupDamage::NoName, 0, ""},
        Case{"ends inside the name", MemoImage + "SCHED", {"MEMO.TXT"}, BackupDamage::CutInHeader, 28, ""},
        Case{"ends inside the length", MemoImage + "SCHED 0A0", {"MEMO.TXT"}, BackupDamage::CutInHeader, 28, "SCHED"},
        Case{"length not hex", "MEMO 0G0000abcdefghijklmnop\x1a", {}, BackupDamage::BadLength, 0, "MEMO"},
        Case{"ends inside the content", MemoImage + "B 100000short", {"MEMO.TXT"}, BackupDamage::CutInImage, 28, "B"},
        Case{"lacks only the last byte", "B 030000abc", {}, BackupDamage::CutInImage, 0, "B"},
        // A length of 3 for 6 bytes: the walk would go on from "ef", take "ef\x1aK.SET" for
        // a name and end in step with the file again.
        Case{"a wrong length, behind it a later name", MemoImage + "B 030000abcdef\x1a" + Image("K.SET", "\x01"),
             {"MEMO.TXT"}, BackupDamage::NoEndMark, 28, "B"},
        Case{"another end byte behind the last image", MemoImage + "B 010000xY", {"MEMO.TXT", "B"},
             BackupDamage::None, 0, ""}),
    [](const testing::TestParamInfo<Case>& info) { return CaseName(info.param.what); });

TEST(BackupScan, GivesEachImagesPlaceAndLengths) {
  // 70000 is 11170h, so the length digits are 701101 and the third byte counts; a reader of two
  // bytes would get 4464.
  const std::string second = Image("SCHEDULE.TXT", std::string(70000, 's'));  // L above 64 KiB
  const BackupScan scan = Scan(MemoImage + second);
  ASSERT_EQ(scan.images.size(), 2u);
  EXPECT_EQ(scan.images[0].ContentOffset(), 15u);
  EXPECT_EQ(scan.images[0].content_length, 12u);
  EXPECT_EQ(scan.images[1].offset, MemoImage.size());
  EXPECT_EQ(scan.images[1].content_length, 70000u);
  // The image's length takes in header and end mark: 19 + 70000 + 1 = 70020.
  EXPECT_EQ(scan.images[1].ImageLength(), second.size());
  // Content alone, without headers and end marks: 12 + 70000.
  EXPECT_EQ(ContentBytes(scan), 70012u);
}

TEST(BackupScan, CountsTheBytesAMissingTailLacks) {
  // 20 of the 28 bytes are the header of 15 and 5 bytes of content, so 7 bytes of content and the
  // end mark are missing, 8 in all.
  const BackupScan scan = Scan(MemoImage + MemoImage.substr(0, 20));
  EXPECT_EQ(scan.damage, BackupDamage::CutInImage);
  EXPECT_EQ(scan.bytes_missing, 8u);
  EXPECT_EQ(DescribeDamage(scan),
            "at byte 28, after 1 whole file image, the file ends inside MEMO.TXT: 8 bytes are missing");
}

TEST(BackupScan, NamesTheImagesWhoseLastByteIsNotTheEndMark) {
  // With a length of 3 the content is "abc", and the "d" (64h) stands where the end mark belongs.
  // As more bytes follow, this is damage.
  const BackupScan wrong_length = Scan(MemoImage + "B 030000abcdef\x1a" + Image("K.SET", "\x01"));
  EXPECT_EQ(DescribeDamage(wrong_length),
            "at byte 28, after 1 whole file image, B ends with the byte 64h where the end mark 1Ah belongs, and more "
            "follows: its length is wrong, so where the next file starts is not known");
  // The same wrong end byte as the very last of the file leaves the image whole, so it is told by
  // DescribeEndBytes and not as damage.
  const BackupScan odd_end = Scan(MemoImage + "B 010000xY");
  // An assertion that stops the test, since the next line takes element 0.
  ASSERT_EQ(DescribeEndBytes(odd_end).size(), 1u);
  EXPECT_NE(DescribeEndBytes(odd_end)[0].find("B ends with the byte 59h"), std::string::npos);
  EXPECT_TRUE(DescribeEndBytes(Scan(MemoImage + MemoImage)).empty());
}

// The lower-case image comes first in the file, so asking for MEMO.TXT shows that an exact match
// further on wins over an earlier one that differs in case. Memo.Txt matches neither exactly and
// gets the first of the two; MEMO, only the start of a name, finds nothing.
TEST(BackupScan, FindsAnImageByNameExactlyFirstThenIgnoringCase) {
  const BackupScan scan = Scan(Image("memo.txt", "lower") + Image("MEMO.TXT", "upper"));
  EXPECT_EQ(FindByName(scan, "MEMO.TXT")->offset, scan.images[1].offset);
  EXPECT_EQ(FindByName(scan, "memo.txt")->offset, 0u);
  EXPECT_EQ(FindByName(scan, "Memo.Txt")->offset, 0u);
  EXPECT_FALSE(FindByName(scan, "MEMO"));
}

}  // namespace
}  // namespace tidelnk::cli
