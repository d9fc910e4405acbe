// The comm driver's OpenComm on Windows, into the table of open ports.  "COMn:" opens
// the device that CommDevicePath names (TIDELNK_COMn, the device map, else \\.\COMn, any n
// that Windows has) with CreateFile for overlapped I/O: exclusive, as Windows opens a port.
// The line is set in one SetCommState (9600 baud, 8 data bits, odd parity, 1 stop bit and
// no flow control for the link), the driver's queues with SetupComm, waiting bytes are
// thrown away with PurgeComm, and reads wait without time-outs (SetCommTimeouts).
#include <cerrno>
#include <memory>
#include <optional>
#include <string>

#include "platform/comm.h"
#include "platform/comm_failure.h"
#include "platform/comm_names.h"
#include "platform/comm_ports.h"
#include "platform/comm_rates.h"
#include "platform/win32/comm_line_win32.h"
#include "platform/win32/comm_port_win32.h"
#include "platform/win32/win32_text.h"

namespace tidelnk::platform {
namespace {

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
  const int16_t id = FreePortId(ShownName(device));
  if (id == IE_OPEN) {
    RecordCommFailure("open", ShownName(device), EBUSY, "the port is in use by this program");
    return IE_OPEN;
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
  auto port = std::make_shared<Win32Port>(id, handle, ShownName(device), line, rate);
  if (!port->Allocate(in_queue, out_queue)) {
    RecordCommFailure("allocate queues for", ShownName(device), ENOMEM);
    return IE_MEMORY;  // the port closes its device as it goes
  }
  const int16_t installed = InstallPort(port);
  if (installed == IE_OPEN) {
    RecordCommFailure("open", ShownName(device), EBUSY, "the port is in use by this program");
    return IE_OPEN;  // the port closes its device as it goes
  }
  if (installed < 0) return IE_HARDWARE;
  ClearCommFailure();
  return installed;
}

}  // namespace tidelnk::platform
