// Building and reading the organiser's file images.
#include "file_image.h"

#include <algorithm>

namespace tidelnk::sim {

namespace {

// Writes a file as one image and takes such an image apart again while it arrives in pieces of any
// size. ImageReader works in two phases: Feed first gathers bytes in head_, until Decide can tell
// where the length digits stand, and from then on Take passes the content straight through.
// length_ marks the change between the phases, and a non-empty error_ makes later calls to Feed
// and Finish fail. Finish has to follow the last Feed, because a short image is decided only
// there.
constexpr size_t Digits = 6;
// Name, blank and digits: the longest header that has to be held before the content starts.
constexpr size_t LongestHeader = MaxImageName + 1 + Digits;

// Returns -1 for anything but a hex digit, so callers have to test the sign before they combine
// two values.
int HexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool StartsWith(std::span<const uint8_t> bytes, std::string_view text) {
  return bytes.size() >= text.size() && std::equal(text.begin(), text.end(), bytes.begin());
}

}  // namespace

bool IsImageName(std::string_view name) {
  if (name.empty() || name.size() > MaxImageName) return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7F;
  });
}

// Content beyond MaxImageLength is cut off, so the digits and the bytes copied agree. The name is
// not checked here; IsImageName does that.
std::vector<uint8_t> BuildImage(std::string_view name, std::span<const uint8_t> content) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  const auto length = static_cast<uint32_t>(std::min<size_t>(content.size(), MaxImageLength));
  std::vector<uint8_t> image(name.begin(), name.end());
  image.reserve(name.size() + 1 + Digits + length + 1);
  image.push_back(' ');
  // Lowest byte first: a length of 0x012345 gives 45, then 23, then 01, so the digits read
  // "452301".
  for (int shift = 0; shift < 24; shift += 8) {
    const unsigned byte = (length >> shift) & 0xFF;
    image.push_back(static_cast<uint8_t>(Hex[byte >> 4]));
    image.push_back(static_cast<uint8_t>(Hex[byte & 0x0F]));
  }
  image.insert(image.end(), content.begin(), content.begin() + length);
  image.push_back(ImageEnd);
  return image;
}

std::optional<uint32_t> ParseImageLength(std::span<const uint8_t> digits) {
  if (digits.size() != Digits) return std::nullopt;
  uint32_t length = 0;
  for (size_t pair = 0; pair < 3; ++pair) {
    const int high = HexValue(digits[2 * pair]);
    const int low = HexValue(digits[2 * pair + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // The reverse of BuildImage: "452301" gives 0x45, 0x23 shifted by 8 and 0x01 shifted by 16,
    // together 0x012345 or 74565.
    length |= static_cast<uint32_t>(high * 16 + low) << (8 * pair);
  }
  return length;
}

bool ImageReader::Feed(std::span<const uint8_t> bytes, std::vector<uint8_t>& content) {
  if (!error_.empty()) return false;
  if (length_) return Take(bytes, content);
  head_.insert(head_.end(), bytes.begin(), bytes.end());
  // Fewer than 26 bytes (19 + 1 + 6) may still end inside the header, so they are only held and
  // count as no error yet.
  return head_.size() < LongestHeader || Decide(false, content);
}

bool ImageReader::Finish(std::vector<uint8_t>& content) {
  if (!error_.empty()) return false;
  // An image of fewer than 26 bytes in all never got past the holding in Feed, so it is decided
  // now with what there is.
  if (!length_ && !Decide(true, content)) return false;
  if (content_ < *length_) {
    return Fail("it ends after " + std::to_string(content_) + " of its " + std::to_string(*length_) + " bytes");
  }
  if (behind_ == 0) return Fail("no byte behind its " + std::to_string(*length_) + " bytes");
  return true;
}

bool ImageReader::Decide(bool at_end, std::vector<uint8_t>& content) {
  const std::span<const uint8_t> head(head_);
  auto digits_at = [&](size_t at) -> std::optional<uint32_t> {
    if (head.size() < at + Digits) return std::nullopt;
    return ParseImageLength(head.subspan(at, Digits));
  };
  // The whole image, headed by the name the file is sent under: a name of 16 characters or
  // more, or one whose first characters would pass for length digits.
  std::optional<size_t> skip;
  if (!name_.empty() && StartsWith(head, name_ + " ") && digits_at(name_.size() + 1)) {
    skip = name_.size() + 1;
  } else if (digits_at(0)) {
    skip = 0;  // the image behind its name and blank
  } else {
    // The whole image under some other name.
    const auto blank = std::find(head.begin(), head.begin() + std::min(head.size(), MaxImageName + 1), ' ');
    const auto at = static_cast<size_t>(blank - head.begin());
    // Without a blank the search stops at the end of the head or at offset 20; the first two tests
    // and the limit of 19 turn both away.
    if (blank != head.end() && at > 0 && at <= MaxImageName && digits_at(at + 1)) skip = at + 1;
  }
  if (!skip) {
    if (at_end && head.size() < Digits + 1) return Fail("only " + std::to_string(head.size()) + " bytes");
    return Fail("no length digits");
  }
  length_ = digits_at(*skip);
  // Copied out, because head_ is emptied before Take reads these bytes.
  const std::vector<uint8_t> rest(head_.begin() + static_cast<std::ptrdiff_t>(*skip + Digits), head_.end());
  head_.clear();
  return Take(rest, content);
}

bool ImageReader::Take(std::span<const uint8_t> bytes, std::vector<uint8_t>& content) {
  // Never more than is still missing of the content, so content_ cannot pass *length_ and the
  // subtraction cannot wrap.
  const auto wanted = static_cast<size_t>(std::min<uint64_t>(*length_ - content_, bytes.size()));
  content.insert(content.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(wanted));
  content_ += wanted;
  behind_ += bytes.size() - wanted;
  if (behind_ > 1) return Fail(std::to_string(behind_) + " bytes behind its " + std::to_string(*length_) + " bytes");
  return true;
}

bool ImageReader::Fail(std::string text) {
  error_ = std::move(text);
  return false;
}

}  // namespace tidelnk::sim
