// The comm driver's entry points on Windows, over the table of open ports.  "COMn:" opens
// the device that CommDevicePath names (TIDELNK_COMn, the device map, else \\.\COMn, any n
// that Windows has) with CreateFile for overlapped I/O: exclusive, as Windows opens a port.
// The line is set in one SetCommState (9600 baud, 8 data bits, odd parity, 1 stop bit and
// no flow control for the link), the driver's queues with SetupComm, waiting bytes are
// thrown away with PurgeComm, and reads wait without time-outs (SetCommTimeouts).
#include <array>
#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/comm.h"
#include "platform/comm_failure.h"
#include "platform/comm_names.h"
#include "platform/comm_rates.h"
#include "platform/win32/comm_line_win32.h"
#include "platform/win32/comm_port_win32.h"
#include "platform/win32/win32_text.h"

namespace tidelnk::platform {
namespace {

constexpr size_t MaxPorts = 16;

std::mutex g_table_mutex;
std::array<std::shared_ptr<Port>, MaxPorts> g_ports;

std::shared_ptr<Port> Find(int16_t id) {
  if (id < 0 || static_cast<size_t>(id) >= MaxPorts) return nullptr;
  std::lock_guard lock(g_table_mutex);
  return g_ports[static_cast<size_t>(id)];
}

// `line` with each setting that SetCommState would refuse at the driver's start value.
DCB WithinRange(DCB line) {
  const DCB start;
  if (line.ByteSize < 5 || line.ByteSize > 8) line.ByteSize = start.ByteSize;
  if (line.Parity > SPACEPARITY) line.Parity = start.Parity;
  if (line.StopBits > TWOSTOPBITS) line.StopBits = start.StopBits;
  if (!RateOf(line.BaudRate)) line.BaudRate = start.BaudRate;
  return line;
}

// The port's name for a person: COM12 rather than \\.\COM12.
std::string ShownName(const std::string& device) {
  return device.rfind("\\\\.\\", 0) == 0 ? device.substr(4) : device;
}

struct Refusal {
  int16_t code;
  const char* reason;
};

Refusal RefusalOf(DWORD error) {
  switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: return {IE_OPEN, "the port is in use by another program"};
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DEV_NOT_EXIST: return {IE_BADID, "there is no such port"};
    default: return {IE_HARDWARE, nullptr};
  }
}

// Opens `device` and puts `line` on it at `rate`; INVALID_HANDLE_VALUE with the failure
// recorded and `code` set when it cannot be had.
HANDLE OpenDevice(const std::string& device, uint16_t in_queue, uint16_t out_queue, const DCB& line, uint32_t rate,
                  int16_t& code) {
  const std::string shown = ShownName(device);
  HANDLE handle = ::CreateFileW(WideFromCodePage(device).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    const Refusal refusal = RefusalOf(error);
    RecordCommFailure("open", shown, ErrnoOf(error), refusal.reason != nullptr ? refusal.reason : "");
    code = refusal.code;
    return INVALID_HANDLE_VALUE;
  }
  const auto fail = [&](int16_t failed, const char* action) {
    RecordCommFailure(action, shown, ErrnoOf(::GetLastError()));
    ::CloseHandle(handle);
    code = failed;
    return INVALID_HANDLE_VALUE;
  };
  ::DCB current{};
  current.DCBlength = sizeof current;
  if (::GetFileType(handle) != FILE_TYPE_CHAR || !::GetCommState(handle, &current)) {
    return fail(IE_HARDWARE, "use as a serial port");
  }
  ::DCB wanted = Win32LineSettings(current, line, rate);
  if (!::SetCommState(handle, &wanted)) return fail(IE_DEFAULT, "set the line of");
  (void)::SetupComm(handle, in_queue, out_queue);  // a size the driver will not have is only advice
  // Reads wait for their bytes, however long: the link's waits keep the time.
  COMMTIMEOUTS timeouts{};
  if (!::SetCommTimeouts(handle, &timeouts)) return fail(IE_HARDWARE, "set the time-outs of");
  // A new port starts with empty queues, as the driver's did.
  (void)::PurgeComm(handle, PURGE_RXCLEAR | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_TXABORT);
  return handle;
}

}  // namespace

int16_t OpenComm(std::string_view name, uint16_t in_queue, uint16_t out_queue) {
  return OpenComm(name, in_queue, out_queue, DCB{});
}

int16_t OpenComm(std::string_view name, uint16_t in_queue, uint16_t out_queue, const DCB& requested) {
  const std::optional<int> number = ComNumber(name);
  if (!number) {
    RecordCommFailure("open", std::string(name), ENODEV, "there is no such port");
    return IE_BADID;
  }
  const std::string device = CommDevicePath(*number);
  if (in_queue == 0 || out_queue == 0) {
    RecordCommFailure("allocate queues for", ShownName(device), ENOMEM);
    return IE_MEMORY;
  }
  int16_t id = -1;
  {
    std::lock_guard lock(g_table_mutex);
    for (size_t i = 0; i < MaxPorts; ++i) {
      if (g_ports[i] && g_ports[i]->name() == ShownName(device)) {
        RecordCommFailure("open", ShownName(device), EBUSY, "the port is in use by this program");
        return IE_OPEN;
      }
      if (!g_ports[i] && id < 0) id = static_cast<int16_t>(i);
    }
  }
  if (id < 0) {
    RecordCommFailure("open", ShownName(device), EMFILE);
    return IE_MEMORY;
  }
  const DCB line = WithinRange(requested);
  const uint32_t rate = *RateOf(line.BaudRate);
  int16_t code = 0;
  HANDLE handle = OpenDevice(device, in_queue, out_queue, line, rate, code);
  if (handle == INVALID_HANDLE_VALUE) return code;
  auto port = std::make_shared<Port>(id, handle, ShownName(device), line, rate);
  if (!port->Allocate(in_queue, out_queue)) {
    RecordCommFailure("allocate queues for", ShownName(device), ENOMEM);
    return IE_MEMORY;  // the port closes its device as it goes
  }
  {
    std::lock_guard lock(g_table_mutex);
    if (g_ports[static_cast<size_t>(id)]) {
      RecordCommFailure("open", ShownName(device), EBUSY, "the port is in use by this program");
      return IE_OPEN;
    }
    g_ports[static_cast<size_t>(id)] = port;
  }
  if (!port->Start(EventLoop::Current())) {
    {
      std::lock_guard lock(g_table_mutex);
      g_ports[static_cast<size_t>(id)].reset();
    }
    port->Close();
    return IE_HARDWARE;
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
