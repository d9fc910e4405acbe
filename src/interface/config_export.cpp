// IRSHOWCONFIG: the configuration dialog on the one link object.
#include "commands/ir_comm.h"
#include "dialogs/config_dialog.h"
#include "link/link_state.h"
#include "tidelnk/tidelnk.h"

extern "C" void IRSHOWCONFIG(void) {
  using tidelnk::LinkObject;
  // A port change closes and reopens the link: not from inside a wait of the library,
  // which is using the port, nor from another thread than the link's.
  if (LinkObject == nullptr || LinkObject->OwnedElsewhere() || tidelnk::LinkBusy()) return;
  try {
    tidelnk::ShowConfiguration(*LinkObject);
  } catch (...) {
    // The dialog shows its own errors; one raised while showing that message ends here.
  }
}
