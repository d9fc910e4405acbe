// The comm driver's OpenComm over termios, into the table of open ports (comm_ports.h);
// the other entry points are shared (comm_calls.cpp).  Device naming and opening
// (comm_device), line settings (comm_line_settings), modem lines and line errors
// (comm_lines), the port (comm_port_posix, on the shared core of comm_port) and the
// queues' ring buffer (byte_queue) have files of their own;
// every system call goes through CommSys.
#include "platform/comm.h"

#include <cerrno>
#include <memory>
#include <optional>
#include <string>

#include "platform/comm_failure.h"
#include "platform/comm_ports.h"
#include "platform/comm_rates.h"
#include "platform/posix/comm_device.h"
#include "platform/posix/comm_low_latency.h"
#include "platform/posix/comm_port_posix.h"
#include "platform/posix/comm_sys.h"

namespace tidelnk::platform {

int16_t OpenComm(std::string_view name, uint16_t in_queue, uint16_t out_queue, const DCB& requested) {
  const std::optional<int> number = ComNumber(name);
  if (!number) {
    RecordCommFailure("open", std::string(name), ENODEV);
    return IE_BADID;
  }
  const std::string path = CommDevicePath(*number);
  const auto refuse = [&](int16_t code, const char* action, int error) {
    RecordCommFailure(action, path, error);
    return code;
  };
  if (in_queue == 0 || out_queue == 0) return refuse(IE_MEMORY, "allocate queues for", ENOMEM);
  const std::string canonical = CanonicalDevicePath(path);

  const int16_t id = FreePortId(canonical);
  if (id == IE_OPEN) return refuse(IE_OPEN, "open", EBUSY);
  if (id < 0) return refuse(IE_MEMORY, "open", EMFILE);

  DCB line = WithinRange(requested);
  const uint32_t rate = *RateOf(line.BaudRate);
  const OpenedDevice device = OpenDevice(path, line, rate);
  const int fd = device.fd;
  if (fd < 0) return static_cast<int16_t>(fd);
  const LatencyFlags latency = AskLowLatency(CurrentCommSys(), fd, path);
  const auto fail = [&](int16_t code, const char* action, int error) {
    RestoreLatency(CurrentCommSys(), fd, latency);
    CloseDevice(fd);
    return refuse(code, action, error);
  };
  if (!device.speed_taken) line.BaudRate = DCB{}.BaudRate;
  auto port = std::make_shared<PosixPort>(id, fd, canonical, line, device.speed_taken ? rate : *RateOf(line.BaudRate), latency);
  if (!port->Allocate(in_queue, out_queue)) return fail(IE_MEMORY, "allocate queues for", ENOMEM);
  const int16_t installed = InstallPort(port);
  if (installed == IE_OPEN) return fail(IE_OPEN, "open", EBUSY);
  if (installed < 0) return refuse(IE_HARDWARE, "watch", EBADF);
  ClearCommFailure();
  return installed;
}

}  // namespace tidelnk::platform
