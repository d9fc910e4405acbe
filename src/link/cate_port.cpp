// The link's port: a TCate on the configured COM port, 9600 baud, odd parity.
#include <memory>

#include "link/port_factory.h"
#include "serial/cate.h"

namespace tidelnk {

std::unique_ptr<SerialPort> MakeCatePort(uint16_t com_port) {
  auto port = std::make_unique<TCate>();
  port->SetPort(static_cast<TPort>(static_cast<uint8_t>(TPort::Com1) + (com_port - 1)));
  port->SetBaudRate(TBaudRate::___9600);
  port->SetParity(TParity::Odd);
  return port;
}

}  // namespace tidelnk
