/*
 * Asks the library which port and device are configured and who chose them. DeviceInForce combines
 * these answers with the tool's own --device option, and SourceName puts the result into words.
 */
#include "configured_device.h"

#include "tidelnk/tidelnk_ext.h"

namespace tidelnk::cli {

int ConfiguredPort() {
  const int port = IRGETPORT();
  // A number outside 1 to 4, such as 0 or 7, becomes 1.
  return port >= 1 && port <= 4 ? port : 1;
}

std::string DeviceOfPort(int port) {
  char device[4096];
  // The buffer counts only when the call returns 1; otherwise the result is an empty string.
  return IRGETDEVICE(static_cast<int16_t>(port), device, sizeof device) == 1 ? std::string(device) : std::string();
}

ConfiguredDevice DeviceInForce(const Tool& tool) {
  ConfiguredDevice device;
  device.port = ConfiguredPort();
  // Filled in before the source is decided, so the early return for --device carries the path too.
  device.path = DeviceOfPort(device.port);
  // --device reaches the library as TIDELNK_COMn: the option is told apart first.
  if (!tool.options.device.empty()) {
    device.source = DeviceSource::Option;
    return device;
  }
  switch (IRDEVICESOURCE(static_cast<int16_t>(device.port))) {
    case IR_DEVICE_FROM_ENVIRONMENT: device.source = DeviceSource::Environment; break;
    case IR_DEVICE_FROM_SETTINGS: device.source = DeviceSource::SettingsFile; break;
    default: device.source = DeviceSource::Default; break;
  }
  return device;
}

std::string SourceName(const ConfiguredDevice& device) {
  switch (device.source) {
    case DeviceSource::Option: return "--device, for this run";
    case DeviceSource::Environment: return "TIDELNK_COM" + std::to_string(device.port);
    case DeviceSource::SettingsFile: return "the settings file";
    case DeviceSource::Default: break;
  }
  return "the default";
}

}  // namespace tidelnk::cli
