// The organiser's file image: the file's name (1 to 19 characters, no blank),
// one blank, the length L in six hex digits (three pairs, lowest byte first,
// each pair high digit first, either case), the L bytes of the file, and one
// byte more.  Backup files are such images one behind the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tidelnk::cli {

inline constexpr size_t MaxImageName = 19;
inline constexpr size_t ImageLengthDigits = 6;
inline constexpr uint32_t MaxImageLength = 0xFFFFFF;  // L has 24 bits
inline constexpr uint8_t ImageEnd = 0x1A;             // the byte behind the content

// Whether `name` can head an image: 1 to 19 characters, none a blank or a control character.
[[nodiscard]] bool IsImageName(std::string_view name);

// L from the six length characters; nullopt unless all six are hex digits.
[[nodiscard]] std::optional<uint32_t> ParseImageLength(std::span<const uint8_t> digits);

// The image of a file named `name` (IsImageName) holding `content` (at most
// MaxImageLength bytes).
[[nodiscard]] std::vector<uint8_t> BuildImage(std::string_view name, std::span<const uint8_t> content);

}  // namespace tidelnk::cli
