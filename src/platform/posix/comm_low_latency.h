// Low latency for the driver of a port while it is open (ASYNC_LOW_LATENCY
// through TIOCGSERIAL/TIOCSSERIAL).  A USB adaptor such as an FTDI one would
// otherwise hold each reply in its latency timer (16 ms) before it hands the
// bytes on; a driver that does not take the flag is used as it is.
#pragma once

#include <string>

#include "platform/posix/comm_sys.h"

namespace tidelnk::platform {

struct LatencyFlags {
  bool changed = false;  // the flag was off and this open put it on
  int old_flags = 0;     // the driver's flags before, to be put back at close
};

// Asks the driver of `fd` for low latency.  A device without serial settings (a pty) is
// left as it is; a driver that refuses the flag too, and a note says so.
LatencyFlags AskLowLatency(CommSys& sys, int fd, const std::string& path);
// Gives the driver back the low-latency flag it had before AskLowLatency.
void RestoreLatency(CommSys& sys, int fd, const LatencyFlags& saved);

}  // namespace tidelnk::platform
