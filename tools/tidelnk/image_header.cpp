/*
 * Checks names for, reads the length of, and builds the organiser's file images. ParseImageLength
 * and BuildImage must agree on the order of the digit pairs, lowest byte first.
 */
#include "image_header.h"

#include <cstdio>

namespace tidelnk::cli {
namespace {

std::optional<uint8_t> HexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  return std::nullopt;
}

}  // namespace

bool IsImageName(std::string_view name) {
  if (name.empty() || name.size() > MaxImageName) return false;
  for (const char c : name) {
    // Made unsigned first: as a negative char, a byte above 7Fh would count as a control character
    // and be refused.
    const auto byte = static_cast<uint8_t>(c);
    if (byte <= ' ' || byte == 0x7F) return false;
  }
  return true;
}

std::optional<uint32_t> ParseImageLength(std::span<const uint8_t> digits) {
  if (digits.size() != ImageLengthDigits) return std::nullopt;
  uint32_t length = 0;
  for (size_t pair = 0; pair < 3; ++pair) {
    const auto high = HexValue(digits[2 * pair]);
    const auto low = HexValue(digits[2 * pair + 1]);
    if (!high || !low) return std::nullopt;
    // "640100" gives 64h + (01h << 8) = 356; the third pair adds nothing.
    length |= static_cast<uint32_t>(*high << 4 | *low) << (8 * pair);
  }
  return length;
}

std::vector<uint8_t> BuildImage(std::string_view name, std::span<const uint8_t> content) {
  std::vector<uint8_t> image(name.begin(), name.end());
  image.push_back(' ');
  // Only the low 24 bits are written below, hence the limit on `content`.
  const auto length = static_cast<uint32_t>(content.size());
  for (int pair = 0; pair < 3; ++pair) {
    // Two digits and the terminator of snprintf, which is not copied.
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", (length >> (8 * pair)) & 0xFF);
    image.push_back(static_cast<uint8_t>(digits[0]));
    image.push_back(static_cast<uint8_t>(digits[1]));
  }
  image.insert(image.end(), content.begin(), content.end());
  image.push_back(ImageEnd);
  return image;
}

}  // namespace tidelnk::cli
