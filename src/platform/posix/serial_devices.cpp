#include "platform/serial_devices.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

namespace tidelnk::platform {
namespace fs = std::filesystem;
namespace {

// Device name ("ttyUSB0") -> the names under by-id that lead to it.
std::map<std::string, std::vector<std::string>> StableNames(const fs::path& dev_root) {
  std::map<std::string, std::vector<std::string>> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(dev_root / "serial" / "by-id", error)) {
    const fs::path target = fs::read_symlink(entry.path(), error);
    if (error) continue;
    names[target.filename().string()].push_back(entry.path().string());
  }
  for (auto& [_, paths] : names) std::sort(paths.begin(), paths.end());
  return names;
}

// Only ports of the serial core have the attribute; a placeholder reports type 0.
bool IsPlaceholder(const fs::path& class_entry) {
  std::ifstream in(class_entry / "type");
  std::string type;
  return in >> type && type == "0";
}

}  // namespace

std::vector<SerialDevice> FindSerialDevices(const std::string& dev_root, const std::string& sys_root) {
  std::vector<SerialDevice> ports;
  auto stable = StableNames(dev_root);
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(fs::path(sys_root) / "class" / "tty", error)) {
    // A terminal with no device behind it in sysfs (a console, a virtual terminal) is none.
    std::error_code missing;
    if (!fs::exists(entry.path() / "device", missing) || IsPlaceholder(entry.path())) continue;
    const std::string name = entry.path().filename().string();
    const fs::path device = fs::path(dev_root) / name;
    if (!fs::exists(device, missing)) continue;
    ports.push_back({device.string(), stable[name]});
  }
  std::sort(ports.begin(), ports.end(), [](const SerialDevice& a, const SerialDevice& b) { return a.device < b.device; });
  return ports;
}

bool DeviceExists(const std::string& path) {
  struct stat info {};
  return !path.empty() && ::stat(path.c_str(), &info) == 0;
}

bool IsWholeDeviceName(const std::string& device) { return !device.empty() && device.front() == '/'; }

const char* ExampleDevice() { return "/dev/ttyUSB0"; }

}  // namespace tidelnk::platform
