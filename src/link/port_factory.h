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
// The COM number that `com_port` opens: 2 to platform::MaxSettingsComPort (4 on Linux, 255
// on Windows) as they are, 1 for any other value.
uint16_t LinkComNumber(uint16_t com_port);
// A port opened on COM`LinkComNumber(com_port)`; without a factory, a port that never
// opens (writes go nowhere, nothing arrives).
std::unique_ptr<SerialPort> MakeLinkPort(uint16_t com_port);

// A TCate on COM`com_port` at 9600 baud with odd parity, other settings as they start.
std::unique_ptr<SerialPort> MakeCatePort(uint16_t com_port);

}  // namespace tidelnk
