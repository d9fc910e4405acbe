/*
 * Cuts name and length out of an image's first bytes and refuses the whole header at the first
 * malformed part.
 */
#include "commands/image_header.h"

#include <algorithm>

#include "commands/hex_digit.h"

namespace tidelnk {

std::optional<ImageHeader> ParseImageHeader(std::span<const uint8_t> head) {
  // One byte beyond the longest name, so a blank right behind 19 characters is still found.
  const auto search = head.first(std::min(head.size(), MaxImageNameLength + 1));
  const auto blank = std::find(search.begin(), search.end(), uint8_t{' '});
  if (blank == search.end() || blank == search.begin()) return std::nullopt;
  // A NUL would end the name early in the command that carries it.
  if (std::find(search.begin(), blank, uint8_t{0}) != blank) return std::nullopt;
  const auto n = static_cast<size_t>(blank - search.begin());
  if (head.size() < n + 1 + ImageLengthDigits) return std::nullopt;

  uint32_t length = 0;
  for (size_t pair = 0; pair < ImageLengthDigits / 2; ++pair) {
    const auto high = HexDigitValue(head[n + 1 + 2 * pair]);
    const auto low = HexDigitValue(head[n + 2 + 2 * pair]);
    if (!high || !low) return std::nullopt;
    // Lowest pair first: the digits 341200 give 0x34, then 0x12 shifted by 8, so 0x1234.
    length |= static_cast<uint32_t>(*high << 4 | *low) << (8 * pair);
  }
  ImageHeader header;
  header.name.assign(head.begin(), head.begin() + static_cast<long>(n));
  header.length = length;
  header.header_length = n + 1 + ImageLengthDigits;
  return header;
}

int64_t ImageLengthInHead(std::span<const uint8_t> head) {
  // The smallest real result is 9 (one-character name, L = 0), so -1 stays distinct.
  const auto header = ParseImageHeader(head);
  return header ? header->ImageLength() : -1;
}

}  // namespace tidelnk
