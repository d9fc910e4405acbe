// The exported functions.  Each forwards to one operation of the link object;
// no error crosses this boundary, and after the unload step the functions
// find no link object and do nothing.
#include "interface/link_object.h"
#include "tidelnk/tidelnk.h"

using tidelnk::LinkObject;

extern "C" {

void IRSETMODEL(int16_t model) {
  if (LinkObject != nullptr) LinkObject->SetModel(model);
}

int16_t IRGETMODEL(void) {
  return LinkObject != nullptr ? static_cast<int16_t>(LinkObject->GetModel()) : 0;
}

}  // extern "C"
