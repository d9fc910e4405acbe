// A DCB's line rate and character format as the driver's timing sees them: the rate a
// speed code asks for, whether a line can have the settings, and how long a character and
// the receive notification's quiet time last.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/comm.h"

namespace tidelnk::platform {

// The line rate in bits per second that a DCB's BaudRate asks for (a CBR_ code, or below
// the codes the rate itself), or nullopt for 0 and unknown codes.
std::optional<uint32_t> RateOf(uint16_t code);

// 0 when `dcb` holds settings the driver can put on a line; else IE_BYTESIZE (data bits
// outside 5..8), IE_DEFAULT (parity or stop bits out of range) or IE_BAUDRATE.
int16_t CheckLineSettings(const DCB& dcb);

// About three character times at `rate` with the format of `dcb`, in milliseconds,
// at least 2.
uint32_t QuietTimeMs(const DCB& dcb, uint32_t rate);
// How long one character takes on the line at `rate` (start bit, data, parity and stop
// bits), in microseconds.
uint32_t ByteTimeUs(const DCB& dcb, uint32_t rate);

}  // namespace tidelnk::platform
