#include "commands/ir_comm.h"

namespace tidelnk {

TIrComm* LinkObject = nullptr;

}  // namespace tidelnk
