// Settings for programs without the configuration dialog: the port number (COM1 to COM4,
// on Windows any COMn), the device each port number opens, and the remembered password.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "commands/ir_comm.h"
#include "interface/caller_text.h"
#include "link/link_state.h"
#include "platform/comm.h"
#include "platform/comm_names.h"
#include "platform/paths.h"
#include "settings/settings.h"
#include "tidelnk/tidelnk_ext.h"

extern "C" {

int16_t IRSETPORT(int16_t port) {
  using tidelnk::LinkObject;
  if (port < 1 || port > tidelnk::platform::MaxSettingsComPort) return 3;
  if (LinkObject == nullptr || LinkObject->OwnedElsewhere() || tidelnk::LinkBusy()) return 0;
  try {
    LinkObject->ForgetSystemFile();
    return LinkObject->ChangePort(static_cast<uint16_t>(port));
  } catch (...) {
    return 0;
  }
}

int16_t IRGETPORT(void) {
  if (!tidelnk::Settings.Loaded) tidelnk::LoadSettings();
  return static_cast<int16_t>(tidelnk::Settings.ComPort);
}

int16_t IRSETDEVICE(int16_t port, const char* device) {
  if (port < 1 || port > tidelnk::MaxComPortNumber || device == nullptr) return 3;
  if (std::strpbrk(device, "\r\n") != nullptr) return 3;
  return tidelnk::SaveDevice(port, device) ? 1 : 2;
}

int16_t IRGETDEVICE(int16_t port, char* text, int32_t size) {
  if (text == nullptr || size <= 0) return 3;
  text[0] = '\0';
  if (port < 1 || port > tidelnk::MaxComPortNumber) return 3;
  try {
    if (!tidelnk::Settings.Loaded) tidelnk::LoadSettings();
    // The driver is handed the settings' devices when a port opens; before that it may
    // hold none, or those of an earlier read.
    tidelnk::platform::SetCommDeviceMap(tidelnk::Settings.Devices);
    return tidelnk::CopyWhole(text, size, tidelnk::platform::CommDevicePath(port)) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

int16_t IRDEVICESOURCE(int16_t port) {
  if (port < 1 || port > tidelnk::MaxComPortNumber) return 0;
  try {
    if (!tidelnk::Settings.Loaded) tidelnk::LoadSettings();
    // The order in which the comm driver looks (platform/comm.h).
    const std::string variable = "TIDELNK_COM" + std::to_string(port);
    if (const char* set = std::getenv(variable.c_str()); set != nullptr && *set != '\0') {
      return IR_DEVICE_FROM_ENVIRONMENT;
    }
    const auto named = tidelnk::Settings.Devices.find(port);
    return named != tidelnk::Settings.Devices.end() && !named->second.empty() ? IR_DEVICE_FROM_SETTINGS
                                                                                : IR_DEVICE_DEFAULT;
  } catch (...) {
    return 0;
  }
}

int16_t IRPASSWORDREMEMBERED(void) {
  try {
    if (!tidelnk::Settings.Loaded) tidelnk::LoadSettings();
    // Opened into secret memory and wiped at once; one that does not open stays as it is
    // (the unlock that meets it forgets it).
    return tidelnk::RememberedPasswordOpens() ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

int16_t IRFORGETPASSWORD(void) {
  using tidelnk::LinkObject;
  // An unlock in progress may be holding the remembered password.
  if (LinkObject != nullptr && (LinkObject->OwnedElsewhere() || tidelnk::LinkBusy())) return 0;
  try {
    // The settings are written whole: the port and the model must be the file's, not the
    // start values.
    if (!tidelnk::Settings.Loaded) tidelnk::LoadSettings();
    tidelnk::ForgetRememberedPassword();
    return tidelnk::SaveSettings() ? 1 : 2;
  } catch (...) {
    return 2;
  }
}

int32_t IRSETTINGSERROR(char* text, int32_t size) {
  try {
    const tidelnk::SettingsFailure failure = tidelnk::LastSettingsFailure();
    std::string line;
    if (!failure.action.empty()) {
      line = "cannot " + failure.action + " " + failure.path;
      if (failure.error != 0) line += std::string(": ") + std::strerror(failure.error);
      if (failure.error == 0 && !failure.reason.empty()) line += ": " + failure.reason;
    }
    tidelnk::CopyCut(text, size, line);
    return tidelnk::FailureNumber(!failure.action.empty(), failure.error);
  } catch (...) {
    tidelnk::CopyCut(text, size, {});
    return -1;
  }
}

int16_t IRSETTINGSPATH(char* text, int32_t size) {
  if (text == nullptr || size <= 0) return 0;
  text[0] = '\0';
  try {
    const auto file = tidelnk::platform::SettingsFilePath();
    return file && tidelnk::CopyWhole(text, size, file->string()) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

}  // extern "C"
