// What to tell a person whose serial port cannot be used: one sentence per
// cause (the system's error number that IRPORTERROR gives) that says what to do.
#pragma once

#include <string>
#include <vector>

#include "serial_ports.h"

namespace tidelnk::cli {

// Who chose the device that the configured port opens: what to suggest when it cannot be
// used depends on it.
enum class DeviceSource {
  Option,        // --device, for this run
  Environment,   // TIDELNK_COMn
  SettingsFile,  // `tidelnk config --device`
  Default,       // nobody: /dev/ttyS<n-1>
};

struct PortProblem {
  int error = 0;       // errno from IRPORTERROR, -1 for a failure without one
  std::string text;    // IRPORTERROR's line, "cannot open /dev/ttyUSB0: Permission denied"
  std::string device;  // the device path, when known
  std::string group;   // the device's group, when known
  DeviceSource source = DeviceSource::SettingsFile;
  int port = 1;        // the port number of the device, COM`port`
};

// The device path in IRPORTERROR's line: from its first "/" up to the ": " of the reason.
[[nodiscard]] std::string DeviceInPortError(const std::string& text);

// Why IROPEN could not open the port, and what to do: another device is chosen as the one
// that failed was (for a default that nobody chose: how to choose one).  `ports` is what
// `tidelnk ports` shows, named when the device does not exist.
[[nodiscard]] std::string ExplainOpenFailure(const PortProblem& problem, const std::vector<SerialPortInfo>& ports);

// The port went away after it was opened (a USB adaptor pulled out, the line's far end gone).
[[nodiscard]] std::string ExplainLostPort(const PortProblem& problem);

}  // namespace tidelnk::cli
