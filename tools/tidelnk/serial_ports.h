// The serial ports of this computer, as `tidelnk ports` lists them: the
// device, its stable names under /dev/serial/by-id, what it is (for a USB
// adaptor: vendor and product from sysfs), its group and whether this user may
// open it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tidelnk::cli {

struct SerialPortInfo {
  std::filesystem::path device;               // /dev/ttyUSB0
  std::vector<std::filesystem::path> by_id;   // /dev/serial/by-id/usb-...
  std::string description;                    // "USB 067b:2303 Prolific ... USB-Serial Controller"
  std::string group;                          // the device's group, e.g. "dialout"
  bool accessible = false;                    // this user may read and write it
};

// The ports under `dev_root` ("/dev") that `sys_root` ("/sys") knows as serial hardware,
// sorted by device name.  Legacy 8250 ports without a UART behind them are left out.
[[nodiscard]] std::vector<SerialPortInfo> ListSerialPorts(const std::filesystem::path& dev_root = "/dev",
                                                          const std::filesystem::path& sys_root = "/sys");

// The name of the group that owns `path`, or empty when it cannot be found.
[[nodiscard]] std::string GroupOf(const std::filesystem::path& path);

// How to get access to a device of `group`: the usermod command and the new login, or to
// ask for access when the group is root's or unknown.
[[nodiscard]] std::string AccessAdvice(const std::string& group);

// What to say when no port was found: where an adaptor appears.
[[nodiscard]] std::string NoPortsFound();
// A device for the help of --device ("/dev/serial/by-id/usb-...", "COM7"), and what
// `ports` lists, for its help.
[[nodiscard]] const char* ExampleDevice();
[[nodiscard]] const char* WhatPortsLists();

// One line for a port ("/dev/ttyUSB0  USB 067b:2303 Prolific USB-Serial Controller") and
// its by-id names and access, each on a line of its own indented by two blanks.
[[nodiscard]] std::vector<std::string> DescribePort(const SerialPortInfo& port);

}  // namespace tidelnk::cli
