// Device naming and opening of the comm driver: "COMn:" to a device path (the
// environment, then the device map it is handed, then /dev/ttyS<n-1>), the path's
// canonical form that tells two names of one device apart from two devices, and
// the open itself: exclusive use (TIOCEXCL and an advisory lock), raw mode, and
// the IE_ code of each way it can fail.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/comm.h"
#include "platform/comm_names.h"

namespace tidelnk::platform {

// `path` with links and dots resolved as far as it exists; `path` itself when that fails.
std::string CanonicalDevicePath(const std::string& path);

struct OpenedDevice {
  // The descriptor, or a negative IE_ code with nothing left open: IE_BADID (no such
  // device), IE_OPEN (in use by another program), IE_DEFAULT (raw mode refused),
  // IE_HARDWARE (no terminal, no permission, no hardware).
  int fd = -1;
  bool speed_taken = false;  // the line runs at `rate`; else at 9600
};

// Opens `path` raw, non-blocking, for exclusive use, with its input flushed, and with the
// checked settings of `line` at `rate` bits per second put on in the same step as raw mode,
// so that the line never runs with other settings.  Only a rate that needs the
// arbitrary-rate call takes a second step; where the device refuses it, the line runs at
// 9600.
OpenedDevice OpenDevice(const std::string& path, const DCB& line, uint32_t rate);

// Gives up exclusive use of `fd` and closes it.
void CloseDevice(int fd);

}  // namespace tidelnk::platform
