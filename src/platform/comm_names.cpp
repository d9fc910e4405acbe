// "COMn:" to a device path: the environment, then the device map the driver was handed,
// then the system's own device for COMn.
#include "platform/comm_names.h"

#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/comm.h"

namespace tidelnk::platform {
namespace {

std::mutex g_devices_mutex;
std::map<int, std::string> g_devices;  // as SetCommDeviceMap was last given it

#if defined(_WIN32)
constexpr size_t MaxComDigits = 3;
#else
constexpr size_t MaxComDigits = 1;
#endif

// The device of COMn when nothing else names one.
std::string DefaultCommDevice(int com_number) {
#if defined(_WIN32)
  return "\\\\.\\COM" + std::to_string(com_number);
#else
  return "/dev/ttyS" + std::to_string(com_number - 1);
#endif
}

}  // namespace

void SetCommDeviceMap(const std::map<int, std::string>& devices) {
  std::map<int, std::string> copy = devices;  // may throw; the map in force stays then
  std::lock_guard lock(g_devices_mutex);
  g_devices.swap(copy);
}

std::string CommDevicePath(int com_number) {
  const std::string variable = "TIDELNK_COM" + std::to_string(com_number);
  if (const char* env = std::getenv(variable.c_str()); env != nullptr && *env != '\0') return env;
  {
    std::lock_guard lock(g_devices_mutex);
    if (const auto it = g_devices.find(com_number); it != g_devices.end() && !it->second.empty()) return it->second;
  }
  return DefaultCommDevice(com_number);
}

std::optional<int> ComNumber(std::string_view name) {
  if (!name.empty() && name.back() == ':') name.remove_suffix(1);
  if (name.size() < 4 || name.size() > 3 + MaxComDigits) return std::nullopt;
  const auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); };
  if (lower(name[0]) != 'c' || lower(name[1]) != 'o' || lower(name[2]) != 'm') return std::nullopt;
  int number = 0;
  for (const char digit : name.substr(3)) {
    if (digit < '0' || digit > '9') return std::nullopt;
    number = number * 10 + (digit - '0');
  }
  if (name[3] == '0' || number < 1 || number > MaxComNumber) return std::nullopt;
  return number;
}

}  // namespace tidelnk::platform
