/*
 * Turns a control byte into its name for traces; an empty view means no name.
 */
#include "formats/control_codes.h"

namespace tidelnk {

std::string_view ControlCodeName(uint8_t code) {
  switch (code) {
    case ENQ: return "ENQ";
    case ACK: return "ACK";
    case NAK: return "NAK";
    case SYN: return "SYN";
    case CAN: return "CAN";
    default: return {};
  }
}

}  // namespace tidelnk
