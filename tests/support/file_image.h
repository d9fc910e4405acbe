// The organiser's file image of a file, as tests and the soak build it: the
// name, a blank, the length in six hex digits (three pairs, lowest byte first),
// the content, and the byte 1Ah.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tidelnk::test {

inline std::vector<uint8_t> ImageOf(const std::string& name, const std::vector<uint8_t>& content) {
  static const char* digits = "0123456789ABCDEF";
  std::vector<uint8_t> image(name.begin(), name.end());
  image.push_back(' ');
  for (int pair = 0; pair < 3; ++pair) {
    const auto byte = static_cast<uint8_t>((content.size() >> (8 * pair)) & 0xFF);
    image.push_back(static_cast<uint8_t>(digits[byte >> 4]));
    image.push_back(static_cast<uint8_t>(digits[byte & 0xF]));
  }
  image.insert(image.end(), content.begin(), content.end());
  image.push_back(0x1A);
  return image;
}

}  // namespace tidelnk::test
