// Library start and unload.  The link object is made when the library is
// loaded; the unload step runs once, at WEP or when the library is unloaded,
// whichever comes first.  The system's entry point calls them (platform/library_entry.h).
#include "platform/library_entry.h"

#include "commands/ir_comm.h"
#include "dialogs/progress_dialogs.h"
#include "link/link_state.h"
#include "link/port_factory.h"
#include "tidelnk/tidelnk.h"

namespace tidelnk {

void StartLibrary() {
  SetPortFactory(MakeCatePort);
  InstallProgressDialogs();
  if (LinkObject == nullptr) LinkObject = new TIrComm();
}

void UnloadLibrary() {
  delete LinkObject;
  LinkObject = nullptr;
}

}  // namespace tidelnk

extern "C" int16_t WEP(int16_t /*arg*/) {
  // Called from a handler inside one of the library's own waits, the unload step would
  // free what that wait is using: it runs at the real unload instead.
  if (tidelnk::LinkBusy()) return 1;
  // The port of a link left open is released too, so the device is free for others.
  tidelnk::Link.LinkPort.reset();
  tidelnk::UnloadLibrary();
  return 1;
}
