// The serial ports that are there on Windows: the system's serial map in the registry
// (HARDWARE\DEVICEMAP\SERIALCOMM), whose values name the COM ports that exist now, a USB
// adaptor's among them while it is plugged in.  A COM name is the same whenever an adaptor
// comes back, so there are no other stable names to give.
#include "platform/serial_devices.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/comm_names.h"
#include "platform/win32/win32_text.h"
#include "platform/win32/windows_api.h"

namespace tidelnk::platform {
namespace {

// "\\.\COM12" for "COM12", as the comm driver opens a port of any number.
std::string DevicePathOf(const std::string& com_name) { return "\\\\.\\" + com_name; }

// The COM name in a device path ("COM12" of "\\.\COM12" or "COM12"); empty when it is none.
std::wstring ComNameIn(const std::string& path) {
  std::string name = path.rfind("\\\\.\\", 0) == 0 ? path.substr(4) : path;
  return ComNumber(name) ? WideFromCodePage(name) : std::wstring();
}

}  // namespace

std::vector<SerialDevice> FindSerialDevices(const std::string& /*dev_root*/, const std::string& /*sys_root*/) {
  std::vector<SerialDevice> found;
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return found;
  }
  for (DWORD index = 0;; ++index) {
    wchar_t value_name[256];
    DWORD name_length = static_cast<DWORD>(std::size(value_name));
    wchar_t data[64];
    DWORD data_bytes = sizeof data - sizeof(wchar_t);
    DWORD type = 0;
    const LONG status = ::RegEnumValueW(key, index, value_name, &name_length, nullptr, &type,
                                        reinterpret_cast<BYTE*>(data), &data_bytes);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS || type != REG_SZ) continue;
    data[data_bytes / sizeof(wchar_t)] = L'\0';
    const std::optional<std::string> com_name = CodePageFromWide(data);
    if (com_name && ComNumber(*com_name)) found.push_back({DevicePathOf(*com_name), {}});
  }
  ::RegCloseKey(key);
  // COM2 before COM10: by number, not by the text.
  std::sort(found.begin(), found.end(), [](const SerialDevice& a, const SerialDevice& b) {
    return ComNumber(a.device.substr(4)).value_or(0) < ComNumber(b.device.substr(4)).value_or(0);
  });
  return found;
}

bool DeviceExists(const std::string& path) {
  if (const std::wstring com_name = ComNameIn(path); !com_name.empty()) {
    wchar_t target[512];
    return ::QueryDosDeviceW(com_name.c_str(), target, static_cast<DWORD>(std::size(target))) != 0;
  }
  return ::GetFileAttributesW(WideFromCodePage(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsWholeDeviceName(const std::string& device) {
  if (!ComNameIn(device).empty()) return true;
  // A drive and a backslash, or a UNC or device path: "C:\...", "\\server\...", "\\.\...".
  const bool drive = device.size() >= 3 && device[1] == ':' && (device[2] == '\\' || device[2] == '/');
  return drive || device.rfind("\\\\", 0) == 0;
}

const char* ExampleDevice() { return "COM3"; }

}  // namespace tidelnk::platform
