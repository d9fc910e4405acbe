// The link object: the one TIrComm of the library, on which every exported
// function works.  It is the link part (src/link) with the organiser commands
// on top.
#pragma once

#include "link/link_object.h"

namespace tidelnk {

class TIrComm : public TIrLink {};

// Created at library start, freed by the unload step; null outside that span.
extern TIrComm* LinkObject;

}  // namespace tidelnk
