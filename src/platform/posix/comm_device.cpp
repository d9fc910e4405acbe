// COM names to device paths, and the open and close of a device, through CommSys.
#include "platform/posix/comm_device.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>

#include "platform/comm.h"
#include "platform/comm_failure.h"
#include "platform/posix/comm_line_settings.h"
#include "platform/posix/comm_sys.h"
#include "platform/posix/comm_termios2.h"
#include "platform/retry.h"

namespace tidelnk::platform {
namespace {

void MakeRaw(termios& attr) {
  cfmakeraw(&attr);
  attr.c_cflag |= CREAD | CLOCAL;
  attr.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | CRTSCTS | CMSPAR | PARODD | PARENB);
  attr.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
  attr.c_cc[VMIN] = 0;
  attr.c_cc[VTIME] = 0;
  attr.c_cc[VSTART] = 0x11;
  attr.c_cc[VSTOP] = 0x13;
  cfsetispeed(&attr, B9600);
  cfsetospeed(&attr, B9600);
}

// Whether the device runs raw, after a tcsetattr() that reported a failure: the C library
// reports one where a device drops a setting that it cannot have (a pty drops parity),
// although it took the rest.
bool TookRawMode(CommSys& sys, int fd) {
  termios now{};
  if (RetryInterrupted([&] { return sys.TcGetAttr(fd, &now); }) < 0) return false;
  return (now.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) == 0 && (now.c_oflag & OPOST) == 0 &&
         (now.c_iflag & (ICRNL | IXON)) == 0;
}

int16_t OpenErrorCode(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG: return IE_BADID;
    case EBUSY: return IE_OPEN;  // TIOCEXCL of another program
    default: return IE_HARDWARE;
  }
}

}  // namespace

std::string CanonicalDevicePath(const std::string& path) {
  std::error_code error;
  const auto canonical = std::filesystem::weakly_canonical(path, error);
  return error ? path : canonical.string();
}

OpenedDevice OpenDevice(const std::string& path, const DCB& line, uint32_t rate) {
  CommSys& sys = CurrentCommSys();
  const int fd = RetryInterrupted([&] { return sys.Open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); });
  if (fd < 0) {
    const int error = errno;
    RecordCommFailure("open", path, error);
    return {OpenErrorCode(error), false};
  }
  // Closed as a port is, so that a failed open leaves no exclusive mode behind: on a
  // pseudo-terminal it would outlast the descriptor and refuse the next open of any user
  // but root.
  const auto fail = [&](int16_t code, const char* action, int error) {
    RecordCommFailure(action, path, error);
    CloseDevice(fd);
    return OpenedDevice{code, false};
  };
  termios attr{};
  if (RetryInterrupted([&] { return sys.TcGetAttr(fd, &attr); }) < 0) {
    return fail(IE_HARDWARE, "use as a serial port", errno);
  }
  // The lock catches what TIOCEXCL lets through: root, and this process's own second open.
  if (RetryInterrupted([&] { return sys.Flock(fd, LOCK_EX | LOCK_NB); }) < 0 && errno == EWOULDBLOCK) {
    return fail(IE_OPEN, "lock", EBUSY);
  }
  // A device without exclusive mode still has the lock above.
  (void)RetryInterrupted([&] { return sys.Ioctl(fd, TIOCEXCL, nullptr); });
  // Without raw mode the line would translate and echo bytes: no port rather than that.
  MakeRaw(attr);
  bool speed_set = false;
  attr = WithLineSettings(attr, line, rate, speed_set);
  if (RetryInterrupted([&] { return sys.TcSetAttr(fd, TCSANOW, &attr); }) < 0 && !TookRawMode(sys, fd)) {
    return fail(IE_DEFAULT, "set raw mode on", errno);
  }
  const bool speed_taken = speed_set || SetArbitrarySpeed(sys, fd, rate) == 0;
  // A new port starts with empty queues, as the driver's did.
  (void)RetryInterrupted(
      [&] { return sys.Ioctl(fd, TCFLSH, reinterpret_cast<void*>(static_cast<intptr_t>(TCIFLUSH))); });
  return {fd, speed_taken};
}

void CloseDevice(int fd) {
  CommSys& sys = CurrentCommSys();
  (void)RetryInterrupted([&] { return sys.Ioctl(fd, TIOCNXCL, nullptr); });
  sys.Close(fd);  // never retried: the descriptor is gone after the first try
}

}  // namespace tidelnk::platform
