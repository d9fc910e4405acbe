/*
 * Reads and writes the image header. ScanImageHeader finds the blank, checks the name before it,
 * then the digits behind it, and stops at the first fault; ImageHeaderText is its reverse, and
 * BuildImage puts content and end byte behind that text.
 */
#include "formats/image_header.h"

#include <algorithm>

#include "formats/hex_digit.h"

namespace tidelnk {

HeaderScan ScanImageHeader(std::span<const uint8_t> head) {
  HeaderScan scan;
  // One byte more than the longest name, so that a blank behind 19 characters is still found.
  const auto search = head.first(std::min(head.size(), MaxImageNameLength + 1));
  const auto blank = std::find(search.begin(), search.end(), uint8_t{' '});
  // A NUL would end the name early in the command that carries it.
  const bool nul = std::find(search.begin(), blank, uint8_t{0}) != blank;
  if (blank == search.end()) {
    // Up to 19 bytes without blank or NUL may be the start of a good name; 20 cannot.
    scan.fault = !nul && search.size() <= MaxImageNameLength ? HeaderFault::Cut : HeaderFault::NoName;
    return scan;
  }
  if (blank == search.begin() || nul) {
    scan.fault = HeaderFault::NoName;
    return scan;
  }
  const auto n = static_cast<size_t>(blank - search.begin());
  scan.name.assign(head.begin(), head.begin() + static_cast<long>(n));

  const auto digits = head.subspan(n + 1, std::min(head.size() - n - 1, ImageLengthDigits));
  // Checked before the count, so a wrong character in a short head is BadLength, not Cut.
  if (!std::all_of(digits.begin(), digits.end(), [](uint8_t c) { return HexDigitValue(c).has_value(); })) {
    scan.fault = HeaderFault::BadLength;
    return scan;
  }
  if (digits.size() < ImageLengthDigits) {
    scan.fault = HeaderFault::Cut;
    return scan;
  }
  uint32_t length = 0;
  for (size_t pair = 0; pair < ImageLengthDigits / 2; ++pair) {
    const uint8_t value = static_cast<uint8_t>(*HexDigitValue(digits[2 * pair]) << 4 | *HexDigitValue(digits[2 * pair + 1]));
    // The first pair is the lowest byte: "341200" gives 34h, then 12h shifted by 8, so 1234h or
    // 4660.
    length |= static_cast<uint32_t>(value) << (8 * pair);
  }
  scan.header = ImageHeader{scan.name, length, n + 1 + ImageLengthDigits};
  return scan;
}

bool IsImageName(std::string_view name) {
  return !name.empty() && name.size() <= MaxImageNameLength && name.find(' ') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::string ImageHeaderText(std::string_view name, uint32_t length) {
  static constexpr char Digits[] = "0123456789ABCDEF";
  std::string text(name);
  text += ' ';
  for (int pair = 0; pair < 3; ++pair) {
    const unsigned byte = (length >> (8 * pair)) & 0xFF;
    text += Digits[byte >> 4];
    text += Digits[byte & 0xF];
  }
  return text;
}

std::vector<uint8_t> BuildImage(std::string_view name, std::span<const uint8_t> content) {
  // The content must not exceed MaxImageContentLength, as the six digits carry only the low 24
  // bits.
  const std::string header = ImageHeaderText(name, static_cast<uint32_t>(content.size()));
  std::vector<uint8_t> image(header.begin(), header.end());
  image.insert(image.end(), content.begin(), content.end());
  image.push_back(ImageEndByte);
  return image;
}

}  // namespace tidelnk
