// What of a file image is the file: a table of the bytes behind a header and
// the file made of them, with what the tool says of each.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "image_content.h"

namespace tidelnk::cli {
namespace {

struct Case {
  const char* what;
  uint32_t declared;
  uint64_t behind_header;
  std::optional<uint8_t> byte_after;
  ImageContent::Kind kind;
  uint64_t length;     // the bytes of the file
  const char* phrase;  // in what is said of it; empty: nothing is said
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }
};

class ContentOfAnImage : public ::testing::TestWithParam<Case> {};

TEST_P(ContentOfAnImage, KeepsEveryByteButTheEndMark) {
  const Case& c = GetParam();
  const ImageContent content = ContentOfImage(c.declared, c.behind_header, c.byte_after);
  EXPECT_EQ(content.kind, c.kind);
  EXPECT_EQ(content.length, c.length);
  const std::string said = DescribeContent(content, "MEMO.TXT");
  if (*c.phrase == '\0') {
    EXPECT_EQ(said, "");
  } else {
    EXPECT_NE(said.find(c.phrase), std::string::npos) << said;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Images, ContentOfAnImage,
    ::testing::Values(Case{"the end mark behind the bytes", 12, 13, 0x1A, ImageContent::Kind::Whole, 12, ""},
                      Case{"an empty file and its end mark", 0, 1, 0x1A, ImageContent::Kind::Whole, 0, ""},
                      Case{"another byte in the end mark's place", 12, 13, 'X', ImageContent::Kind::EndByteKept, 13,
                           "ends with the byte 58h where the end mark 1Ah belongs"},
                      Case{"a NUL in the end mark's place", 3, 4, 0x00, ImageContent::Kind::EndByteKept, 4,
                           "the byte 00h"},
                      Case{"no end mark", 12, 12, std::nullopt, ImageContent::Kind::NoEndByte, 12,
                           "without the end mark 1Ah behind its 12 bytes"},
                      Case{"bytes beyond the end mark", 12, 20, 0x1A, ImageContent::Kind::MoreKept, 20,
                           "20 bytes behind its header"},
                      Case{"fewer bytes than the header says", 70000, 512, 'a', ImageContent::Kind::Cut, 512,
                           "512 bytes of its 70,000 bytes arrived"}),
    [](const ::testing::TestParamInfo<Case>& info) {
      std::string name;
      for (const char c : std::string(info.param.what)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

}  // namespace
}  // namespace tidelnk::cli
