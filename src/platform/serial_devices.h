// The serial ports that are there, for a person choosing a device: each
// port's device and its stable names under /dev/serial/by-id, which a USB
// adaptor keeps when it is plugged in again (its ttyUSB number may change).
// The command-line tool lists ports with more about each (`tidelnk ports`);
// this is the library's own short detection, for the configuration dialog.
#pragma once

#include <string>
#include <vector>

namespace tidelnk::platform {

struct SerialDevice {
  std::string device;                     // "/dev/ttyUSB0"
  std::vector<std::string> stable_names;  // "/dev/serial/by-id/usb-...", sorted
};

// The ports that `sys_root` knows as serial hardware and that are under `dev_root`, sorted
// by device.  A legacy 8250 port without a UART behind it (its port type 0) is left out,
// and so are terminals that are no serial port.  Empty when the folders cannot be read.
std::vector<SerialDevice> FindSerialDevices(const std::string& dev_root = "/dev", const std::string& sys_root = "/sys");

// Whether something is there at `path` now, links followed: a port whose device is not
// can be shown as missing before anyone tries to open it.
bool DeviceExists(const std::string& path);

// Whether `device` names its device whatever folder a program runs in: a whole path, or on
// Windows a COM port ("COM7", "\\.\COM7").  A relative one would open something else
// tomorrow.
bool IsWholeDeviceName(const std::string& device);
// A device as a person gives one on this system, for messages: "/dev/ttyUSB0", "COM3".
const char* ExampleDevice();

}  // namespace tidelnk::platform
