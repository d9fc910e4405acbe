// The comm driver's line settings: a DCB's speed, character format and flow
// control turned into termios and put on the device.
#pragma once

#include <termios.h>

#include <cstdint>
#include <optional>

#include "platform/comm.h"
#include "platform/comm_rates.h"
#include "platform/posix/comm_sys.h"

namespace tidelnk::platform {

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
