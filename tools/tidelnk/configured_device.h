// The device that the configured port opens, and who chose it: --device for
// this run, TIDELNK_COMn, the settings file, or nobody (the default).  Both
// `config --show` and the messages about a port that cannot be used ask here.
#pragma once

#include <string>

#include "port_messages.h"
#include "tool.h"

namespace tidelnk::cli {

// The port number the settings choose (1 to 4; another number opens COM1), and the device
// that COM`port` opens now (IRGETDEVICE).
[[nodiscard]] int ConfiguredPort();
[[nodiscard]] std::string DeviceOfPort(int port);

struct ConfiguredDevice {
  int port = 1;
  std::string path;
  DeviceSource source = DeviceSource::Default;
};

// The device of the configured port for this run of `tool`.
[[nodiscard]] ConfiguredDevice DeviceInForce(const Tool& tool);

// Who chose it, for people: "--device, for this run", "TIDELNK_COM3", "the settings file",
// "the default".
[[nodiscard]] std::string SourceName(const ConfiguredDevice& device);

}  // namespace tidelnk::cli
