/*
 * Finds the serial ports by walking the tty class in sysfs and matching each entry with its device
 * node, then words the result for the user. ListSerialPorts first maps the by-id links to device
 * names, then fills one SerialPortInfo for each port that passes its checks. DescribePort turns
 * such a record into lines of text, with AccessAdvice for a port the user cannot open. Both roots
 * are parameters, so the listing can run on any folder tree of the same layout.
 */
#include "serial_ports.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <system_error>

namespace tidelnk::cli {
namespace fs = std::filesystem;
namespace {

// The first line of a sysfs attribute, or empty.
std::string ReadAttribute(const fs::path& file) {
  // A missing or unreadable file gives an empty line too, which lets callers treat an attribute as
  // optional.
  std::ifstream in(file);
  std::string line;
  if (in) std::getline(in, line);
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
  return line;
}

// Device name (ttyUSB0) -> its names under by-id.
std::map<std::string, std::vector<fs::path>> ById(const fs::path& dev_root) {
  std::map<std::string, std::vector<fs::path>> names;
  std::error_code error;
  const fs::path folder = dev_root / "serial" / "by-id";
  // Without a by-id folder, error is set and the loop has no entries, so the map stays empty.
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (!entry.is_symlink(error)) continue;
    const fs::path target = fs::read_symlink(entry.path(), error);
    if (error) continue;
    // Only the last part of the link counts: a target of ../../ttyUSB0 is filed under ttyUSB0, the
    // name that the tty class uses.
    names[target.filename().string()].push_back(entry.path());
  }
  for (auto& [_, paths] : names) std::sort(paths.begin(), paths.end());
  return names;
}

// The first driver above the tty that is not the serial core's own (its "port" and "ctrl"
// devices on newer kernels): "built-in port (pnp, driver serial)".
std::string BuiltInDescription(const fs::path& device) {
  std::error_code error;
  for (fs::path at = device; !at.empty() && at != at.root_path(); at = at.parent_path()) {
    const fs::path driver = fs::read_symlink(at / "driver", error);
    if (error) continue;
    // The link ends in bus/pnp/drivers/serial, so two steps up from the driver's name give the
    // bus, pnp.
    const std::string bus = driver.parent_path().parent_path().filename().string();
    if (bus == "serial-base") continue;
    return "built-in port (" + bus + ", driver " + driver.filename().string() + ")";
  }
  return {};
}

// "USB 067b:2303 Prolific Technology Inc. USB-Serial Controller" from the first USB
// device above the tty in sysfs; else what drives a built-in port.
std::string Describe(const fs::path& class_entry) {
  std::error_code error;
  // The link is resolved first, because the walk upwards needs the device's real parents in sysfs,
  // not the folders that lead to the class entry.
  const fs::path device = fs::canonical(class_entry / "device", error);
  if (error) return {};
  for (fs::path at = device; !at.empty() && at != at.root_path(); at = at.parent_path()) {
    // The USB interface right above the tty has no idVendor; the device above it has. Stopping at
    // the first match keeps the hubs further up from being described instead.
    if (!fs::exists(at / "idVendor", error)) continue;
    std::string text = "USB " + ReadAttribute(at / "idVendor") + ":" + ReadAttribute(at / "idProduct");
    for (const char* attribute : {"manufacturer", "product"}) {
      const std::string value = ReadAttribute(at / attribute);
      if (!value.empty()) text += " " + value;
    }
    const std::string serial = ReadAttribute(at / "serial");
    if (!serial.empty()) text += ", serial " + serial;
    return text;
  }
  return BuiltInDescription(device);
}

// A legacy 8250 port without a UART behind it reports the port type 0 (unknown); only
// ports of the serial core have the attribute.
bool IsPlaceholder(const fs::path& class_entry) { return ReadAttribute(class_entry / "type") == "0"; }

}  // namespace

std::string GroupOf(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  // A group id without an entry is shown as its number. The name is copied because getgrgid
  // returns memory that a later call may overwrite.
  const group* entry = ::getgrgid(info.st_gid);
  return entry != nullptr ? std::string(entry->gr_name) : std::to_string(info.st_gid);
}

std::vector<SerialPortInfo> ListSerialPorts(const fs::path& dev_root, const fs::path& sys_root) {
  std::vector<SerialPortInfo> ports;
  auto by_id = ById(dev_root);
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(sys_root / "class" / "tty", error)) {
    const fs::path class_entry = entry.path();
    std::error_code missing;
    // Virtual consoles and the like have no device link, which is what sets them apart from real
    // ports here.
    if (!fs::exists(class_entry / "device", missing) || IsPlaceholder(class_entry)) continue;
    SerialPortInfo port;
    const std::string name = class_entry.filename().string();
    port.device = dev_root / name;
    if (!fs::exists(port.device, missing)) continue;
    // A port without by-id links gets an empty list, as the map makes a missing entry on the spot.
    port.by_id = by_id[name];
    port.description = Describe(class_entry);
    port.group = GroupOf(port.device);
    // access checks with the real user and group ids of the process, and both reading and writing
    // must be allowed.
    port.accessible = ::access(port.device.c_str(), R_OK | W_OK) == 0;
    ports.push_back(std::move(port));
  }
  // Paths compare as text, so ttyUSB10 comes before ttyUSB2.
  std::sort(ports.begin(), ports.end(),
            [](const SerialPortInfo& a, const SerialPortInfo& b) { return a.device < b.device; });
  return ports;
}

std::string AccessAdvice(const std::string& group) {
  // An empty group means that GroupOf could not read the device; for root, too, no group
  // membership is suggested.
  if (group.empty() || group == "root") return "ask the administrator for read and write access to it";
  return "add yourself to the group " + group + " with `sudo usermod -aG " + group +
         " $USER`, then log out and in again (the group counts from a new login)";
}

std::string NoPortsFound() {
  return "No serial ports were found: plug in the adaptor (USB adaptors appear as /dev/ttyUSB0 or /dev/ttyACM0).";
}

const char* ExampleDevice() { return "/dev/serial/by-id/usb-..."; }

const char* WhatPortsLists() { return "List the serial ports: device, /dev/serial/by-id names, USB adaptor"; }

// The first line is the device with its description, then one line for each by-id name, and the
// last tells the group and whether the user has access.
std::vector<std::string> DescribePort(const SerialPortInfo& port) {
  std::vector<std::string> lines;
  lines.push_back(port.device.string() + (port.description.empty() ? "" : "  " + port.description));
  for (const fs::path& name : port.by_id) lines.push_back("  " + name.string());
  if (port.accessible) {
    lines.push_back("  group " + port.group + ": you may use it");
  } else {
    lines.push_back("  group " + port.group + ": no access for you; " + AccessAdvice(port.group));
  }
  return lines;
}

}  // namespace tidelnk::cli
