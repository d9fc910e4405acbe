// Line speeds that the classic termios speed constants lack (14400, 56000,
// 128000 bits per second and the like), through Linux's arbitrary-rate
// interface.  It needs the kernel's own termios2 structure, whose header
// cannot be included together with <termios.h>; hence this file of its own.
#pragma once

#include <cstdint>

#include "platform/posix/comm_sys.h"

namespace tidelnk::platform {

// Sets input and output speed of `fd` to `bits_per_second`, leaving every other setting
// as it is.  0, or -1 with errno (ENOTTY or EINVAL where the device has no such rates);
// on failure the line is unchanged.
int SetArbitrarySpeed(CommSys& sys, int fd, uint32_t bits_per_second);

}  // namespace tidelnk::platform
