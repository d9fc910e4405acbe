// The comm driver's entry points over the table of open ports: each call finds the
// port its id names (comm_port) and hands the work to it.  Device naming and opening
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

#include "platform/comm_device.h"
#include "platform/comm_failure.h"
#include "platform/comm_line_settings.h"
#include "platform/comm_low_latency.h"
#include "platform/comm_port.h"
#include "platform/comm_sys.h"

namespace tidelnk::platform {
namespace {

constexpr size_t MaxPorts = 16;

// The open ports, by id.  A port belongs to the thread that opened it; the lock only
// keeps the table whole when several threads open and close ports.
std::mutex g_table_mutex;
std::array<std::shared_ptr<Port>, MaxPorts> g_ports;

std::shared_ptr<Port> Find(int16_t id) {
  if (id < 0 || static_cast<size_t>(id) >= MaxPorts) return nullptr;
  std::lock_guard lock(g_table_mutex);
  return g_ports[static_cast<size_t>(id)];
}

// At thread exit, before the thread's event loop goes, the ports opened on it stop
// using it.  The ports themselves stay open until they are closed.
struct ThreadPorts {
  ThreadPorts() = default;
  ThreadPorts(const ThreadPorts&) = delete;
  ThreadPorts& operator=(const ThreadPorts&) = delete;
  ~ThreadPorts() {
    std::lock_guard lock(g_table_mutex);
    for (auto& port : g_ports) {
      if (port && port->loop() == loop) port->Detach();
    }
  }
  EventLoop* loop = nullptr;
};

// `line` with each setting that SetCommState would refuse at the driver's start value.
DCB WithinRange(DCB line) {
  const DCB start;
  if (line.ByteSize < 5 || line.ByteSize > 8) line.ByteSize = start.ByteSize;
  if (line.Parity > SPACEPARITY) line.Parity = start.Parity;
  if (line.StopBits > TWOSTOPBITS) line.StopBits = start.StopBits;
  if (!RateOf(line.BaudRate)) line.BaudRate = start.BaudRate;
  return line;
}

}  // namespace

int16_t OpenComm(std::string_view name, uint16_t in_queue, uint16_t out_queue) {
  return OpenComm(name, in_queue, out_queue, DCB{});
}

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
  thread_local ThreadPorts thread_ports;
  thread_ports.loop = &loop;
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

int16_t CloseComm(int16_t id) {
  std::shared_ptr<Port> port = Find(id);
  if (!port) return IE_NOPEN;
  {
    std::lock_guard lock(g_table_mutex);
    g_ports[static_cast<size_t>(id)].reset();
  }
  return port->Close();
}

int16_t GetCommState(int16_t id, DCB& dcb) {
  const std::shared_ptr<Port> port = Find(id);
  if (!port) return IE_NOPEN;
  port->GetState(dcb);
  return 0;
}

int16_t SetCommState(const DCB& dcb) {
  const std::shared_ptr<Port> port = Find(dcb.Id);
  if (!port) return IE_NOPEN;
  return port->SetState(dcb);
}

int16_t ReadComm(int16_t id, uint8_t* buffer, int16_t count) {
  const std::shared_ptr<Port> port = Find(id);
  return port ? port->ReadQueue(buffer, count) : 0;
}

int16_t WriteComm(int16_t id, const uint8_t* buffer, int16_t count) {
  const std::shared_ptr<Port> port = Find(id);
  if (!port) return count > 0 ? WriteRefused : 0;
  return port->WriteQueue(buffer, count);
}

int16_t GetCommError(int16_t id, COMSTAT* stat) {
  const std::shared_ptr<Port> port = Find(id);
  if (!port) {
    if (stat != nullptr) *stat = COMSTAT{};
    return CE_MODE;
  }
  return port->TakeError(stat);
}

uint16_t GetCommEventMask(int16_t id, uint16_t clear_mask) {
  const std::shared_ptr<Port> port = Find(id);
  return port ? port->TakeEvents(clear_mask) : 0;
}

void SetCommEventMask(int16_t id, uint16_t mask) {
  if (const std::shared_ptr<Port> port = Find(id)) port->SetEventMask(mask);
}

bool EnableCommNotification(int16_t id, MessageTarget* target, int16_t rx_full, int16_t tx_low) {
  const std::shared_ptr<Port> port = Find(id);
  if (!port) return false;
  port->EnableNotification(target, rx_full, tx_low);
  return true;
}

bool SetCommWholeInputTest(int16_t id, WholeInputTest whole) {
  const std::shared_ptr<Port> port = Find(id);
  if (!port) return false;
  port->SetWholeInputTest(std::move(whole));
  return true;
}

uint32_t GetCommQuietTime(int16_t id) {
  const std::shared_ptr<Port> port = Find(id);
  return port ? port->quiet_ms() : 0;
}

}  // namespace tidelnk::platform
