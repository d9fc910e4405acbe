// An exported call that talks to the organiser: run on the open link as one
// call of the link (link/link_call.h), which a cancel may hold for.
#pragma once

#include <cstdint>

#include "commands/ir_comm.h"
#include "link/link_call.h"

namespace tidelnk {

// Runs `operation` on the open link: 0 when there is no link, when the caller is not on
// the link's thread (its port is served by that thread's loop alone), when it throws, and
// at once when a cancel asked for before it began reaches it.  A cancelled call leaves the
// organiser waiting for no file: it is told CAN (nothing else is sent for a call cancelled
// at its start), and a command that announced the file is void.
template <typename Operation>
int16_t OnOpenLink(Operation operation) noexcept {
  if (LinkObject == nullptr || !LinkObject->OnOwnerThread() || !LinkObject->IsOpen()) return 0;
  try {
    const CallScope call;
    int16_t result = call.CancelledAtStart() ? 0 : operation(*LinkObject);
    if (CallCancelHeld() && LinkObject->AbandonAwaitedFile()) result = 0;
    return result;
  } catch (...) {
    return 0;
  }
}

}  // namespace tidelnk
