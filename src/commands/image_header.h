// The organiser's file image header: the name, a blank, and the length L in
// six hexadecimal digits (three pairs, lowest byte first, each pair high digit
// first, either case).  L bytes and one byte more follow it, so the whole
// image is n + 8 + L bytes for a name of n characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tidelnk {

inline constexpr size_t MaxImageNameLength = 19;
inline constexpr size_t ImageLengthDigits = 6;
// Enough of the head of an image to hold the longest header.
inline constexpr size_t MaxImageHeaderLength = MaxImageNameLength + 1 + ImageLengthDigits;

struct ImageHeader {
  std::string name;        // 1 to 19 characters, no blank and no NUL
  uint32_t length = 0;     // L, below 2^24
  size_t header_length = 0;  // the name, its blank and the six digits: n + 7
  // The whole image: the header, L bytes and one byte more.
  int64_t ImageLength() const { return static_cast<int64_t>(header_length) + length + 1; }
};

// The header at the start of `head`, or nullopt when `head` does not begin with one: no
// blank within its first 20 bytes, an empty name, a NUL in the name, fewer than six
// characters behind the blank, or a length character that is no hexadecimal digit.  Reads
// no byte outside `head`.
std::optional<ImageHeader> ParseImageHeader(std::span<const uint8_t> head);
// The whole image's length by the header at the start of `head`; -1 when there is none.
int64_t ImageLengthInHead(std::span<const uint8_t> head);

}  // namespace tidelnk
