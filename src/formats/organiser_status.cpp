/*
 * Tests bit 0 of the answer's second character as a hexadecimal digit: '3' is locked, 'A' (10)
 * not.
 */
#include "formats/organiser_status.h"

#include "formats/hex_digit.h"

namespace tidelnk {

bool StatusSaysLocked(std::string_view answer) {
  if (answer.size() < 3 || answer[0] == '\0' || answer[2] != '\r') return false;
  const auto value = HexDigitValue(static_cast<uint8_t>(answer[1]));
  return value && (*value & 1) != 0;
}

}  // namespace tidelnk
