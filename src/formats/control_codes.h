// The control codes of the organiser link (the one byte of a control packet) and
// their names, for the library's trace and the tool's alike.
#pragma once

#include <cstdint>
#include <string_view>

namespace tidelnk {

inline constexpr uint8_t ENQ = 5;
inline constexpr uint8_t ACK = 6;
inline constexpr uint8_t NAK = 21;
inline constexpr uint8_t SYN = 22;
inline constexpr uint8_t CAN = 24;

// "ENQ", "ACK", "NAK", "SYN" or "CAN"; empty for any other byte.
std::string_view ControlCodeName(uint8_t code);

}  // namespace tidelnk
