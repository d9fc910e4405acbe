// What the link needs of a serial port: write, read, the receive event and the
// failure flag.  TCate implements it over the comm driver; tests implement it
// with an in-process fake organiser.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace tidelnk {

class SerialPort {
 public:
  // Sender, and the number of bytes waiting in the input queue.
  using ReceiveEvent = std::function<void(SerialPort& sender, uint16_t count)>;

  virtual ~SerialPort() = default;
  // Hands bytes to the output queue; nothing happens without an open port.
  virtual void Write(const uint8_t* buffer, uint16_t count) = 0;
  // Takes at most `count` waiting bytes; 0 without an open port.
  virtual uint16_t Read(uint8_t* buffer, uint16_t count) = 0;
  // Raised from the event loop of the owning thread while bytes are waiting.
  virtual void SetOnReceive(ReceiveEvent handler) = 0;
  // What the bytes waiting (oldest first) hold: a whole reply, so that the receive event
  // comes at once rather than after the port's quiet time; or a packet with at least
  // `to_come` bytes still to come (0: not known), so that the port need not read again
  // before the line can have brought them.  Empty: always the quiet time.
  struct WaitingInput {
    bool whole = false;
    size_t to_come = 0;
  };
  using WholeInputTest = std::function<WaitingInput(std::span<const uint8_t> waiting)>;
  // A port that has no quiet time has no use for it.
  virtual void SetWholeInputTest(WholeInputTest /*test*/) {}
  virtual bool PortError() const = 0;
  // The device has gone (a USB adaptor pulled, the far end of a pseudo-terminal closed):
  // nothing more can be written or will arrive.
  virtual bool Gone() const = 0;
};

}  // namespace tidelnk
