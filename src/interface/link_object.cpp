/*
 * Creates and frees the library's single link object, and sets its model number in the settings
 * and the object together.
 */
#include "interface/link_object.h"

#include "interface/settings.h"

namespace tidelnk {

TIrComm* LinkObject = nullptr;

void TIrComm::SetModel(int16_t model) {
  Settings.OrganizerModel = model;
  Model = static_cast<uint8_t>(model & 0xFF);
}

void StartLibrary() {
  if (LinkObject == nullptr) LinkObject = new TIrComm();
}

void UnloadLibrary() {
  delete LinkObject;
  LinkObject = nullptr;
}

}  // namespace tidelnk
