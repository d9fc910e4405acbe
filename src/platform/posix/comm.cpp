// The comm driver's OpenComm over termios, into the table of open ports (comm_ports.h);
// the other entry points are shared (comm_calls.cpp).  Device naming and opening
// (comm_device), line settings (comm_line_settings), modem lines and line errors
// (comm_lines) and the queues' ring buffer (byte_queue) have files of their own;
// every system call goes through CommSys.
#include "platform/comm.h"

#include <array>
#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/posix/comm_device.h"
#include "platform/comm_failure.h"
#include "platform/posix/comm_line_settings.h"
#include "platform/posix/comm_low_latency.h"
#include "platform/comm_ports.h"
#include "platform/posix/comm_sys.h"

namespace tidelnk::platform {
namespace {

std::mutex& g_table_mutex = OpenPorts().mutex;
std::array<std::shared_ptr<Port>, MaxPorts>& g_ports = OpenPorts().ports;

}  // namespace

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

  int16_t id = -1;
  {
    std::lock_guard lock(g_table_mutex);
    for (size_t i = 0; i < MaxPorts; ++i) {
      if (g_ports[i] && g_ports[i]->path() == canonical) return refuse(IE_OPEN, "open", EBUSY);
      if (!g_ports[i] && id < 0) id = static_cast<int16_t>(i);
    }
  }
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
  auto port = std::make_shared<Port>(id, fd, canonical, line, device.speed_taken ? rate : *RateOf(line.BaudRate), latency);
  if (!port->Allocate(in_queue, out_queue)) return fail(IE_MEMORY, "allocate queues for", ENOMEM);
  {
    std::lock_guard lock(g_table_mutex);
    // Taken meanwhile by another thread.
    if (g_ports[static_cast<size_t>(id)]) return fail(IE_OPEN, "open", EBUSY);
    g_ports[static_cast<size_t>(id)] = port;
  }
  EventLoop& loop = EventLoop::Current();
  DetachAtThreadExit(loop);
  if (!port->Start(loop)) {
    {
      std::lock_guard lock(g_table_mutex);
      g_ports[static_cast<size_t>(id)].reset();
    }
    port->Close();
    return refuse(IE_HARDWARE, "watch", EBADF);
  }
  ClearCommFailure();
  return id;
}

}  // namespace tidelnk::platform
