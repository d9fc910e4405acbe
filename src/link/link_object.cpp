/*
 * Detaches a dying link object from the shared Link state, and sets the organiser model.
 */
#include "link/link_object.h"

#include "link/link_state.h"
#include "settings/settings.h"

namespace tidelnk {

TIrLink::~TIrLink() {
  // Link outlives this object, and two of its callbacks from OpenPort capture this.
  if (Link.LinkPort && IsOpen()) {
    Link.LinkPort->SetOnReceive({});
    Link.LinkPort->SetWholeInputTest({});
    Link.TakeKeptReply = nullptr;
  }
}

void TIrLink::SetModel(int16_t model) {
  // Changes memory only; the file follows at the next SaveSettings.
  Settings.OrganizerModel = model;
  Model = static_cast<uint8_t>(model & 0xFF);
}

}  // namespace tidelnk
