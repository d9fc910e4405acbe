// The comm driver's line settings: a DCB's speed, character format and flow
// control turned into termios and put on the device, and the quiet time that
// the receive notification waits for at those settings.
#pragma once

#include <termios.h>

#include <cstdint>
#include <optional>

#include "platform/comm.h"
#include "platform/comm_sys.h"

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

// `attr` with the character format, flow control and characters of the checked `dcb`, and
// its speed `rate` where a classic termios constant has it: `speed_set` tells whether it
// did (else the rate needs SetArbitrarySpeed after `attr` is on the line).
termios WithLineSettings(termios attr, const DCB& dcb, uint32_t rate, bool& speed_set);

struct AppliedLineSettings {
  int16_t result = 0;          // 0, IE_BAUDRATE or IE_HARDWARE
  bool speed_changed = false;  // the line runs at the new rate now
};

// Puts the checked settings of `dcb` on `fd`; the speed (`rate`) only when `change_speed`.
// The speed goes first and on its own, so that a refused speed (IE_BAUDRATE) leaves the
// line as it was.  IE_HARDWARE when the device's settings cannot be read: before the
// speed, nothing has changed; after a new speed, that speed stands and the rest has not
// been put on the line.  A device that refuses or drops some of the other settings (a
// pty drops parity) is no failure.
AppliedLineSettings ApplyLineSettings(CommSys& sys, int fd, const DCB& dcb, uint32_t rate, bool change_speed);

}  // namespace tidelnk::platform
