// Why the serial port could not be had, in words for a person.
#pragma once

#include <string>

namespace tidelnk {

// "cannot open /dev/ttyUSB0: Permission denied"; empty when the last open succeeded and
// the port is still there.
std::string PortFailureText();

}  // namespace tidelnk
