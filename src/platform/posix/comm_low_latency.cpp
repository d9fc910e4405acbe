// Low latency through CommSys.
#include "platform/posix/comm_low_latency.h"

#include <linux/serial.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

#include "platform/comm_failure.h"
#include "platform/retry.h"

namespace tidelnk::platform {

// Lowers latency by reading the driver's whole serial_struct, adding one flag and writing it back;
// the returned record tells RestoreLatency whether there is anything to undo.
LatencyFlags AskLowLatency(CommSys& sys, int fd, const std::string& path) {
  LatencyFlags saved;
  serial_struct serial{};
  if (RetryInterrupted([&] { return sys.Ioctl(fd, TIOCGSERIAL, &serial); }) < 0) {
    // A device without serial settings at all (a pty) has no latency to lower.
    if (errno != ENOTTY && errno != EINVAL) {
      NoteComm("no low latency for " + path + ": its settings cannot be read (" + std::strerror(errno) + ")");
    }
    return saved;
  }
  // Already on before this open: changed stays false, so the close leaves the flag on.
  if ((serial.flags & ASYNC_LOW_LATENCY) != 0) return saved;
  const int old_flags = serial.flags;
  serial.flags |= ASYNC_LOW_LATENCY;
  if (RetryInterrupted([&] { return sys.Ioctl(fd, TIOCSSERIAL, &serial); }) < 0) {
    NoteComm("no low latency for " + path + ": the driver refuses it (" + std::strerror(errno) + ")");
    return saved;
  }
  saved.changed = true;
  saved.old_flags = old_flags;
  return saved;
}

void RestoreLatency(CommSys& sys, int fd, const LatencyFlags& saved) {
  if (!saved.changed) return;
  // Read afresh, so settings changed since the open are not overwritten with old ones.
  serial_struct serial{};
  if (RetryInterrupted([&] { return sys.Ioctl(fd, TIOCGSERIAL, &serial); }) < 0) return;
  // Only the low-latency bit comes from old_flags; with changed set it was off there, so it is
  // cleared and the other current flags stay.
  serial.flags = (serial.flags & ~ASYNC_LOW_LATENCY) | (saved.old_flags & ASYNC_LOW_LATENCY);
  (void)RetryInterrupted([&] { return sys.Ioctl(fd, TIOCSSERIAL, &serial); });
}

}  // namespace tidelnk::platform
