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
#include <string_view>
#include <vector>

namespace tidelnk {

inline constexpr size_t MaxImageNameLength = 19;
inline constexpr size_t ImageLengthDigits = 6;
// Enough of the head of an image to hold the longest header.
inline constexpr size_t MaxImageHeaderLength = MaxImageNameLength + 1 + ImageLengthDigits;
// L has 24 bits.
inline constexpr uint32_t MaxImageContentLength = 0xFFFFFF;
// The byte behind the content of an image that the organiser or the tool makes.
inline constexpr uint8_t ImageEndByte = 0x1A;

struct ImageHeader {
  std::string name;        // 1 to 19 characters, no blank and no NUL
  uint32_t length = 0;     // L, below 2^24
  size_t header_length = 0;  // the name, its blank and the six digits: n + 7
  // The whole image: the header, L bytes and one byte more.
  int64_t ImageLength() const { return static_cast<int64_t>(header_length) + length + 1; }
};

// Why the head of an image holds no header.
enum class HeaderFault {
  None,
  NoName,     // no blank within the first 20 bytes, an empty name, or a NUL in the name
  Cut,        // the bytes end inside the header
  BadLength,  // a length character that is no hexadecimal digit
};

struct HeaderScan {
  std::optional<ImageHeader> header;
  HeaderFault fault = HeaderFault::None;
  std::string name;  // the name, when the head got as far as its blank
};

// The header at the start of `head`, which holds the bytes from the image's start up to
// MaxImageHeaderLength of them or more, fewer only where the bytes end (so that a header
// cut short tells itself from a bad one).  Reads no byte outside `head`.
HeaderScan ScanImageHeader(std::span<const uint8_t> head);

// The header at the start of `head`, or nullopt when `head` does not begin with one.
inline std::optional<ImageHeader> ParseImageHeader(std::span<const uint8_t> head) {
  return ScanImageHeader(head).header;
}

// Whether `name` can head an image: 1 to 19 bytes, none of them a blank or a NUL.
bool IsImageName(std::string_view name);

// The header of the image of a file named `name` (IsImageName) that holds `length` bytes
// (at most MaxImageContentLength): the name, a blank and six upper-case digits.
std::string ImageHeaderText(std::string_view name, uint32_t length);

// The whole image of such a file: its header, `content` and the end byte.
std::vector<uint8_t> BuildImage(std::string_view name, std::span<const uint8_t> content);

}  // namespace tidelnk
