// The serial ports of this computer on Windows: the registry's serial map
// (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM) names every COM port that has a driver now, and
// SetupAPI gives the adaptor's name where the system has one ("Prolific USB-to-Serial Comm
// Port (COM3)").  A port is no user's to own on Windows: what keeps a program from it is
// another program that has it open.
#include <windows.h>
#include <devguid.h>
#include <setupapi.h>

#include <algorithm>
#include <map>

#include "serial_ports.h"
#include "windows_text.h"

namespace tidelnk::cli {
namespace fs = std::filesystem;
namespace {

// The number of "COM12", for the order of the list; 0 for another name.
int PortNumber(const std::string& name) {
  if (name.size() < 4 || name.compare(0, 3, "COM") != 0 || name.find_first_not_of("0123456789", 3) != std::string::npos) {
    return 0;
  }
  return std::stoi(name.substr(3));
}

std::vector<std::string> SerialMap() {
  std::vector<std::string> ports;
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return ports;
  }
  for (DWORD index = 0;; ++index) {
    wchar_t name[256];
    DWORD name_length = 256;
    wchar_t port[256] = {};
    DWORD type = 0;
    DWORD size = sizeof port - sizeof(wchar_t);
    const LONG result =
        ::RegEnumValueW(key, index, name, &name_length, nullptr, &type, reinterpret_cast<BYTE*>(port), &size);
    if (result == ERROR_NO_MORE_ITEMS) break;
    if (result != ERROR_SUCCESS || type != REG_SZ) continue;
    ports.push_back(CodePageOf(std::wstring(port, wcsnlen(port, size / sizeof(wchar_t)))));
  }
  ::RegCloseKey(key);
  return ports;
}

// Port name (COM3) -> the adaptor's friendly name, for the ports that SetupAPI knows.
std::map<std::string, std::string> FriendlyNames() {
  std::map<std::string, std::string> names;
  HDEVINFO devices = ::SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
  if (devices == INVALID_HANDLE_VALUE) return names;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (DWORD index = 0; ::SetupDiEnumDeviceInfo(devices, index, &device); ++index) {
    HKEY key = ::SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) continue;
    wchar_t port[256] = {};
    DWORD type = 0;
    DWORD size = sizeof port - sizeof(wchar_t);
    const bool named = ::RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(port), &size) ==
                           ERROR_SUCCESS && type == REG_SZ;
    ::RegCloseKey(key);
    wchar_t friendly[512] = {};
    if (named && ::SetupDiGetDeviceRegistryPropertyW(devices, &device, SPDRP_FRIENDLYNAME, nullptr,
                                                     reinterpret_cast<BYTE*>(friendly), sizeof friendly - sizeof(wchar_t),
                                                     nullptr)) {
      names[CodePageOf(port)] = CodePageOf(friendly);
    }
  }
  ::SetupDiDestroyDeviceInfoList(devices);
  return names;
}

}  // namespace

std::vector<SerialPortInfo> ListSerialPorts(const fs::path&, const fs::path&) {
  const std::map<std::string, std::string> friendly = FriendlyNames();
  std::vector<SerialPortInfo> ports;
  for (const std::string& name : SerialMap()) {
    SerialPortInfo port;
    port.device = name;
    if (const auto it = friendly.find(name); it != friendly.end()) port.description = it->second;
    port.accessible = true;
    ports.push_back(std::move(port));
  }
  std::sort(ports.begin(), ports.end(), [](const SerialPortInfo& a, const SerialPortInfo& b) {
    const int left = PortNumber(a.device.string());
    const int right = PortNumber(b.device.string());
    return left != right ? left < right : a.device < b.device;
  });
  return ports;
}

std::string GroupOf(const fs::path&) { return {}; }

std::string AccessAdvice(const std::string&) {
  return "close the program that has it open: a port serves one program at a time on Windows";
}

std::string NoPortsFound() {
  return "No serial ports were found: plug in the adaptor (it appears as a COM port in the Device Manager).";
}

const char* ExampleDevice() { return "COM7"; }

const char* WhatPortsLists() { return "List the serial ports: COMn and the adaptor's name"; }

std::vector<std::string> DescribePort(const SerialPortInfo& port) {
  return {port.device.string() + (port.description.empty() ? "" : "  " + port.description)};
}

}  // namespace tidelnk::cli
