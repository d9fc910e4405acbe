// The receive handler: runs at every receive notification of the port, reads
// what is waiting, finds the reply in it (its first packet, or the sound packet
// that ends the read behind a false start) and records the outcome in
// LastReply.  A packet cut by the end of a read (USB-serial adaptors deliver
// bytes in chunks) is kept and completed from the next read, so it is judged
// only once it is whole.  Only a start that can begin a packet is kept, and
// when the next read does not complete it into a good packet, that read is
// scanned on its own: line noise that ends like a packet start never hides
// the reply behind it.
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

// A packet found where the held bytes began, whole and sound: a control code, or a data
// packet that passed its checksum, or still a start that can become a packet.
bool CompletesHeldStart(const ScanResult& scan, const uint8_t* bytes, size_t total, const TIrDataPacket& rx) {
  if (scan.outcome == ReplyNone || scan.start != MinLeadIn) return false;
  if (!CouldStartPacket(bytes, static_cast<uint16_t>(total), scan.start)) return false;
  if (scan.incomplete) return true;
  return scan.outcome != ReplyData || rx.ChecksumOk();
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

  // Scanned into copies, so that the one outcome taken is the only one that shows.
  uint16_t family = Link.PacketFamily;
  TIrDataPacket decoded = *RxPacket;
  ScanResult scan = ClassifyReply(buffer.data(), static_cast<uint16_t>(total), family, decoded);
  if (held > 0 && !CompletesHeldStart(scan, buffer.data(), total, decoded)) {
    // What was held does not become a packet with this read: this read is looked at on its
    // own, and the first outcome stands only when the read brings nothing of its own.
    uint16_t own_family = Link.PacketFamily;
    TIrDataPacket own_decoded = *RxPacket;
    const ScanResult own = ClassifyReply(buffer.data() + held, n, own_family, own_decoded);
    if (own.outcome != ReplyNone) {
      scan = own;
      scan.start = static_cast<uint16_t>(own.start + held);
      family = own_family;
      decoded = own_decoded;
    }
  }
  Link.PacketFamily = family;
  *RxPacket = decoded;

  if (scan.incomplete && CouldStartPacket(buffer.data(), static_cast<uint16_t>(total), scan.start)) {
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
