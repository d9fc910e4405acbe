// The link's port: a TCate on the configured COM port, 9600 baud, odd parity.
#include <memory>

#include "link/port_factory.h"
#include "serial/cate.h"

namespace tidelnk {

std::unique_ptr<SerialPort> MakeCatePort(uint16_t com_port) {
  auto port = std::make_unique<TCate>();
  // Set before the port, so that the open puts them on the line in its one step.
  port->SetBaudRate(TBaudRate::___9600);
  port->SetParity(TParity::Odd);
  port->SetPort(static_cast<TPort>(com_port));  // TPort n is COMn
  return port;
}

}  // namespace tidelnk
