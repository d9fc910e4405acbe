// The receive handler: runs at every receive notification of the port, reads
// what is waiting, finds the first packet in it and records the outcome in
// LastReply.  A packet cut by the end of a read (USB-serial adaptors deliver
// bytes in chunks) is kept and completed from the next read, so it is judged
// only once it is whole.
#include <algorithm>
#include <array>

#include "link/link_object.h"
#include "link/link_state.h"
#include "link/receive.h"

namespace tidelnk {
namespace {

// Two zero bytes and the start mark: the least that starts a packet.
constexpr size_t MinLeadIn = 2;

// Keeps up to two trailing zero bytes of a read that held no packet: they may be the
// lead-in of a start mark that the next read brings.
void KeepTrailingZeros(const uint8_t* bytes, size_t count) {
  size_t zeros = 0;
  while (zeros < MinLeadIn && zeros < count && bytes[count - 1 - zeros] == 0) ++zeros;
  Link.Pending.assign(bytes + count - zeros, bytes + count);
}

}  // namespace

void TIrLink::ReceiveHandler(SerialPort& /*sender*/, uint16_t count) {
  if (!IsOpen() || !Link.LinkPort) return;
  const platform::Tick now = platform::EventLoop::Current().Now();
  if (!Link.Pending.empty() && platform::TickIsAfter(now, Link.PendingSince + PendingPacketLifetimeMs)) {
    Link.Pending.clear();
  }

  // The unfinished packet, then this read; the rest stays zero, as positions past the end read.
  std::array<uint8_t, MinLeadIn + DataImageSize + MaxReadLength> buffer{};
  const size_t held = std::min(Link.Pending.size(), MinLeadIn + DataImageSize);
  std::copy_n(Link.Pending.begin(), held, buffer.begin());
  const uint16_t n = Link.LinkPort->Read(buffer.data() + held, std::min(count, MaxReadLength));
  const size_t total = held + n;

  const ScanResult scan = ClassifyRead(buffer.data(), static_cast<uint16_t>(total), Link.PacketFamily, *RxPacket);
  if (scan.incomplete) {
    Link.Pending.assign(buffer.begin() + (scan.start - MinLeadIn), buffer.begin() + static_cast<long>(total));
    Link.PendingSince = now;
    Link.LastReply = ReplyNone;
  } else {
    if (scan.outcome == ReplyNone) {
      KeepTrailingZeros(buffer.data(), total);
      Link.PendingSince = now;
    } else {
      Link.Pending.clear();
    }
    Link.LastReply = scan.outcome;
  }
  TraceReceived(buffer.data() + held, n, Link.LastReply);
}

}  // namespace tidelnk
