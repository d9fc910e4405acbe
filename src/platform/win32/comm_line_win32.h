// The comm driver's DCB (the Windows 3.1 record that the serial port component fills) as
// the Win32 DCB of SetCommState, and the Win32 words of events and line errors in the
// driver's own bits.
#pragma once

#include "platform/win32/windows_api.h"

#include <cstdint>

#include "platform/comm.h"

namespace tidelnk::platform {

// `current` (as GetCommState gave it) with the speed `rate`, the character format, the
// flow control and the characters of the checked `dcb`: binary, no abort on errors, DTR
// and RTS on unless the flow control uses them.
::DCB Win32LineSettings(::DCB current, const DCB& dcb, uint32_t rate);

// The line events that Windows reports through WaitCommEvent, among the driver's bits.
inline constexpr uint16_t Win32LineEvents = EV_CTS | EV_DSR | EV_RLSD | EV_RING | EV_BREAK | EV_ERR;

// The driver's CE_ bits of a ClearCommError word.
uint16_t ErrorWordOf(DWORD errors);

}  // namespace tidelnk::platform
