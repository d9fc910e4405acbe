// How the link gets its serial port.  The library installs a TCate factory at
// start (MakeCatePort); tests install an in-process fake organiser.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "serial/serial_port.h"

namespace tidelnk {

using PortFactory = std::function<std::unique_ptr<SerialPort>(uint16_t com_port)>;

void SetPortFactory(PortFactory factory);
// A port opened on COM2, COM3 or COM4 for com_port 2..4, on COM1 for any other value;
// without a factory, a port that never opens (writes go nowhere, nothing arrives).
std::unique_ptr<SerialPort> MakeLinkPort(uint16_t com_port);

// A TCate on COM`com_port` at 9600 baud with odd parity, other settings as they start.
std::unique_ptr<SerialPort> MakeCatePort(uint16_t com_port);

}  // namespace tidelnk
