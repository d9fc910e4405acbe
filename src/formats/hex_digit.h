// The value of one hexadecimal digit, either case, as the organiser writes them.
#pragma once

#include <cstdint>
#include <optional>

namespace tidelnk {

inline std::optional<uint8_t> HexDigitValue(uint8_t c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  return std::nullopt;
}

}  // namespace tidelnk
