// The termios2 interface (TCGETS2/TCSETS2 with BOTHER) for arbitrary line speeds.
// Only the kernel's headers define it, and they clash with <termios.h>.
#include "platform/posix/comm_termios2.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>

#include "platform/retry.h"

namespace tidelnk::platform {

int SetArbitrarySpeed(CommSys& sys, int fd, uint32_t bits_per_second) {
  termios2 attr{};
  if (RetryInterrupted([&] { return sys.Ioctl(fd, TCGETS2, &attr); }) < 0) return -1;
  attr.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
  attr.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  attr.c_ispeed = bits_per_second;
  attr.c_ospeed = bits_per_second;
  return RetryInterrupted([&] { return sys.Ioctl(fd, TCSETS2, &attr); }) < 0 ? -1 : 0;
}

}  // namespace tidelnk::platform
