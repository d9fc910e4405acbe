// The link state: one instance for the library, through which the receive
// handler tells the waiting code what arrived.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/event_loop.h"
#include "serial/serial_port.h"

namespace tidelnk {

struct LinkState {
  uint8_t LastReply = 0;      // outcome of the receive handler's last read (a code table value)
  uint16_t PacketFamily = 0;  // family of outgoing packets: that of the last packet received
  uint16_t BlockNumber = 0;   // next block number of the block sender
  uint8_t RxCancel = 0;       // Cancel on the receive dialog, or an incoming transfer has ended
  uint8_t TxCancel = 0;       // Cancel on the transmit dialog
  // A command that a file follows was accepted, and the file has not gone whole: the
  // organiser waits for the file's blocks, and would take whatever comes next for them.
  uint8_t FileAwaited = 0;
  // A cancel was made during the exported call that runs: until it returns, every dialog
  // of it starts cancelled and every wait ends at once (link_call.h).
  uint8_t CancelHeld = 0;
  std::unique_ptr<SerialPort> LinkPort;
  // Bytes held from the last read: packets behind the reply it recorded, or the start of a
  // packet whose end had not arrived; the next wait or read goes on from them.  They
  // begin with a packet's lead-in (or are at most two zeros).  Empty when none.
  std::vector<uint8_t> Pending;
  platform::Tick PendingSince = 0;  // when the last read that brought bytes came
  // Pending is a control packet (or a start whose type has not come) begun before the
  // library's last write: it answers nothing.
  bool PendingStale = false;
  // Run as every wait starts: records a whole packet held from an earlier read (the link
  // object's TakeKeptReply while the link is open).
  std::function<void()> TakeKeptReply;
  int WaitDepth = 0;          // waits in progress; while above 0 nothing may free the port or packets
};

// Never destroyed: a program that exits with the link open (a quit message in a wait, or
// no IRCLOSE) must not close the port after the driver's own state is gone; the system
// closes the device at exit.
extern LinkState& Link;

// True once the port's device has gone: every wait of the link ends then, and every
// exchange fails at once instead of after its time-outs.
inline bool LinkGone() { return Link.LinkPort && Link.LinkPort->Gone(); }

// The reply wait of the link: as platform::WaitUntil, ending also when the port has gone
// or a cancel is held, and while it runs the link's objects are held (LinkBusy() is true).
bool LinkWaitUntil(std::optional<platform::Tick> deadline, const std::function<bool()>& done);
bool LinkWaitFor(uint32_t timeout_ms, const std::function<bool()>& done);
void LinkDispatchWaiting();
// True while a wait of the library is in progress: calls that would free the port or the
// packets (closing, reopening, unloading) are refused then.
inline bool LinkBusy() { return Link.WaitDepth > 0; }

// Every packet both ways: direction 0 to the organiser, 1 from it; for received bytes the
// outcome recorded in LastReply.  Secrets (a password command's argument) are masked.
using TraceHook = std::function<void(int direction, const uint8_t* bytes, uint16_t count, uint8_t outcome)>;
void SetTraceHook(TraceHook hook);
bool TraceEnabled();
void TraceSent(const uint8_t* bytes, size_t count, uint8_t outcome);
// A packet sent in two writes (a data packet's header and data, then its checksum), traced
// as one packet.
void TraceSent(std::span<const uint8_t> first, std::span<const uint8_t> second, uint8_t outcome);
void TraceReceived(const uint8_t* bytes, size_t count, uint8_t outcome);
// A note of the serial driver (what it could not have of a device but did without), as
// text with direction 2.
void TraceNote(const std::string& note);

}  // namespace tidelnk
