// JSON for programs: organiser names byte for character, and documents in ASCII.
#include <gtest/gtest.h>

#include <string>

#include "json_text.h"

namespace tidelnk::cli {
namespace {

TEST(JsonText, OrganiserBytesBecomeTheCharactersOfTheirValues) {
  // The explicit length of 14 keeps the string from depending on a terminator.
  const std::string name = std::string("CAF\xC9 \"A\\B\"\x1b\x7f\x80\xFF", 14);
  const std::string document = JsonDocument(nlohmann::json::array({{{"name", OrganiserText(name)}}}));
  EXPECT_NE(document.find(R"("name": "CAF\u00c9 \"A\\B\"\u001b\u007f\u0080\u00ff")"), std::string::npos)
      << document;
  // Read back, and encoded as ISO 8859-1, the text is the bytes again.
  const std::string utf8 = nlohmann::json::parse(document)[0]["name"].get<std::string>();
  std::string bytes;
  // Values up to FFh take at most two bytes in UTF-8. C9h is stored as C3h 89h: the low two bits
  // of the lead byte, shifted by six, give C0h, and the low six bits of the next byte add 09h. The
  // ++i steps over that second byte.
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      bytes += static_cast<char>(c);
    } else {
      bytes += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
    }
  }
  EXPECT_EQ(bytes, name);
}

TEST(JsonText, TextOfThisComputerIsUtf8AndABadByteIsReplaced) {
  // FFh never occurs in valid UTF-8, so it must become U+FFFD and not make the whole document
  // fail.
  const std::string document = JsonDocument({{"description", "Gerät \xFF"}, {"stable_path", nullptr}});
  for (const char c : document) EXPECT_LT(static_cast<unsigned char>(c), 0x80) << document;
  EXPECT_NE(document.find(R"("Ger\u00e4t \ufffd")"), std::string::npos) << document;
  EXPECT_NE(document.find(R"("stable_path": null)"), std::string::npos) << document;
  EXPECT_EQ(document.back(), '\n');
}

}  // namespace
}  // namespace tidelnk::cli
