// The organiser's file image, as FILE RECEIVE answers with it and FILE SEND is followed by it:
//   NAME, one blank, six hex digits of a length L (three pairs, lowest byte first, each pair
//   high digit first), the L bytes of the file, and one more byte (the sim writes 1Ah).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tidelnk::sim {

inline constexpr uint32_t MaxImageLength = 0xFFFFFF;  // L has 24 bits
inline constexpr size_t MaxImageName = 19;
inline constexpr uint8_t ImageEnd = 0x1A;

// Whether `name` can head an image: 1 to 19 characters, none of them a blank or a control
// character (NUL and 1Ah among them).
bool IsImageName(std::string_view name);

// The image of a file of `content` (at most MaxImageLength bytes) named `name`.
std::vector<uint8_t> BuildImage(std::string_view name, std::span<const uint8_t> content);

// L from six hex digits of either case; nullopt when `digits` is anything else.
std::optional<uint32_t> ParseImageLength(std::span<const uint8_t> digits);

// Takes an incoming image piece by piece and passes on the file's content.  The library's
// sender leaves out the name and its blank when the blank lies among the image's first 16
// bytes, so what arrives begins with the length digits or, for a longer name, with the name.
class ImageReader {
 public:
  // `name`: the name the file is sent under, to recognise an image that begins with it.
  explicit ImageReader(std::string name) : name_(std::move(name)) {}

  // Adds the next bytes and appends the content among them to `content`.  False, with
  // error() set, as soon as the bytes cannot be an image.
  [[nodiscard]] bool Feed(std::span<const uint8_t> bytes, std::vector<uint8_t>& content);
  // At the end of the transfer: true when L bytes and exactly one byte behind them came.  A
  // short image may still be held whole: its content is appended to `content` here.
  [[nodiscard]] bool Finish(std::vector<uint8_t>& content);

  const std::string& error() const { return error_; }
  std::optional<uint32_t> length() const { return length_; }

 private:
  // Finds the length digits in the bytes held so far; `at_end`: no more bytes will come.
  bool Decide(bool at_end, std::vector<uint8_t>& content);
  bool Take(std::span<const uint8_t> bytes, std::vector<uint8_t>& content);
  bool Fail(std::string text);

  std::string name_;
  std::vector<uint8_t> head_;  // the first bytes, held until the length digits are found
  std::optional<uint32_t> length_;
  uint64_t content_ = 0;  // content bytes passed on
  uint64_t behind_ = 0;   // bytes that came behind the content
  std::string error_;
};

}  // namespace tidelnk::sim
