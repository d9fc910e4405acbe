// Settings for programs without the configuration dialog: the port number
// and the device each port number opens.
#include <cstring>

#include "commands/ir_comm.h"
#include "link/link_state.h"
#include "settings/settings.h"
#include "tidelnk/tidelnk_ext.h"

extern "C" {

int16_t IRSETPORT(int16_t port) {
  using tidelnk::LinkObject;
  if (port < 1 || port > 4) return 3;
  if (LinkObject == nullptr || LinkObject->OwnedElsewhere() || tidelnk::LinkBusy()) return 0;
  try {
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

}  // extern "C"
