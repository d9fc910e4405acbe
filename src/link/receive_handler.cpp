// The receive handler: runs at every receive notification of the port, reads
// what is waiting, finds the reply in it (its first packet, or the sound packet
// that ends the read behind a false start) and records the outcome in
// LastReply.  A packet cut by the end of a read (USB-serial adaptors deliver
// bytes in chunks) is kept and completed from the next read, so it is judged
// only once it is whole.  Only a start that can begin a packet is kept, and
// when the next read does not complete it into a good packet, that read is
// scanned on its own: line noise that ends like a packet start never hides
// the reply behind it.  Packets behind the reply of a read (an organiser that
// announces its answer at once sends its ENQ right behind its ACK) are kept
// too, and the next wait takes the first of them as it starts.
#include <algorithm>
#include <array>

#include "link/link_object.h"
#include "link/link_state.h"
#include "link/receive.h"

namespace tidelnk {
namespace {

// Two zero bytes and the start mark: the least that starts a packet.
constexpr size_t MinLeadIn = 2;

bool IsStartAt(const uint8_t* bytes, size_t j) { return bytes[j] == StartMark && bytes[j - 1] == 0 && bytes[j - 2] == 0; }

// Holds up to two trailing zero bytes of `bytes`: they may be the lead-in of a start mark
// that the next read brings.
void HoldTrailingZeros(const uint8_t* bytes, size_t count) {
  size_t zeros = 0;
  while (zeros < MinLeadIn && zeros < count && bytes[count - 1 - zeros] == 0) ++zeros;
  Link.Pending.assign(bytes + count - zeros, bytes + count);
}

// Holds what follows the reply taken, from the lead-in of its first start on, so that the
// held bytes always begin with a start (or are at most two zeros).
void HoldBehind(const uint8_t* bytes, size_t from, size_t count) {
  for (size_t j = from + MinLeadIn; j < count; ++j) {
    if (!IsStartAt(bytes, j)) continue;
    // Beyond what may be held (a flood of packets), the newest go, as from a full queue.
    const size_t end = std::min(count, j - MinLeadIn + MaxHeldLength);
    Link.Pending.assign(bytes + (j - MinLeadIn), bytes + end);
    return;
  }
  HoldTrailingZeros(bytes + from, count - from);
}

// A packet found where the held bytes began, whole and sound: a control code, or a data
// packet that passed its checksum, or still a start that can become a packet.
bool CompletesHeldStart(const ScanResult& scan, const uint8_t* bytes, size_t total, const TIrDataPacket& rx) {
  if (scan.outcome == ReplyNone || scan.start != MinLeadIn) return false;
  if (!CouldStartPacket(bytes, static_cast<uint16_t>(total), scan.start)) return false;
  if (scan.incomplete) return true;
  return scan.outcome != ReplyData || rx.ChecksumOk();
}

struct Classified {
  ScanResult scan;
  uint16_t family;
  TIrDataPacket decoded;
};

// The reply among `held` bytes kept from earlier reads and `n` new ones behind them in
// `buffer`, scanned into copies of the family and the receive packet.  What was held and
// does not become a packet with the new bytes gives way: the new bytes are looked at on
// their own, and the first outcome stands only when they bring nothing of their own.
Classified Classify(const uint8_t* buffer, size_t held, size_t n, uint16_t family, const TIrDataPacket& rx) {
  const size_t total = held + n;
  Classified all{{}, family, rx};
  all.scan = ClassifyReply(buffer, static_cast<uint16_t>(total), all.family, all.decoded);
  if (held == 0 || CompletesHeldStart(all.scan, buffer, total, all.decoded)) return all;
  Classified own{{}, family, rx};
  own.scan = ClassifyReply(buffer + held, static_cast<uint16_t>(n), own.family, own.decoded);
  if (own.scan.outcome == ReplyNone) return all;
  own.scan.start = static_cast<uint16_t>(own.scan.start + held);
  return own;
}

// A reply that needs nothing more: a control code, or a data packet that can be one, with
// its checksum good and not an empty inner block (which a false start cut short would
// make of the lead-in behind it).
bool IsWholeReply(const Classified& found, const uint8_t* bytes, size_t total) {
  const ScanResult& scan = found.scan;
  if (scan.incomplete) return false;
  switch (scan.outcome) {
    case ReplyNone:
    case ReplyIncomplete:
    case ReplyUnknown: return false;
    case ReplyData:
      return found.decoded.ChecksumOk() && CouldStartPacket(bytes, static_cast<uint16_t>(total), scan.start) &&
             (found.decoded.GetDataLength() > 0 || found.decoded.GetBlockNumber() == LastBlock);
    default: return true;
  }
}

// Where the packet taken ends: behind a control packet's code, a complete data packet's
// checksum, or the type byte of a start of no known kind.
size_t EndOf(const Classified& found, size_t total) {
  const size_t start = found.scan.start;
  size_t end = start + 3;
  if (found.scan.outcome == ReplyUnknown) end = start + 2;
  if (found.scan.outcome == ReplyData) {
    const size_t length = found.decoded.GetDataLength();
    end = length > MaxDataLength ? start + 10 : start + 12 + length;
  }
  return std::min(end, total);
}

// How many of the held bytes still count: none once they are too old to belong to what
// comes now.
size_t FreshHeldLength() {
  const platform::Tick now = platform::EventLoop::Current().Now();
  if (platform::TickIsAfter(now, Link.PendingSince + PendingPacketLifetimeMs)) return 0;
  return std::min(Link.Pending.size(), MaxHeldLength);
}

using ReadBuffer = std::array<uint8_t, MaxHeldLength + MaxReadLength>;

// How many bytes at least are still to come when the first start among `total` bytes is a
// packet that has not all arrived (a start mark at the end, or a data header that can be
// one, with its data still to come); 0 when it is not.  Told before anything is
// classified, since it is so while every block arrives.
size_t StillToCome(const uint8_t* bytes, size_t total) {
  for (size_t j = MinLeadIn; j < total; ++j) {
    if (!IsStartAt(bytes, j)) continue;
    if (j + 2 >= total) return j + 3 - total;  // the shortest packet: a control packet
    const uint8_t type = bytes[j + 1] & 0xEF;  // 81h and 91h alike
    if (type != 0x81) return 0;
    if (j + 10 > total) return j + 12 - total;  // an empty block at the least
    if (!CouldStartPacket(bytes, static_cast<uint16_t>(total), static_cast<uint16_t>(j))) return 0;
    const size_t length = size_t{bytes[j + 8]} | size_t{bytes[j + 9]} << 8;
    return j + 12 + length > total ? j + 12 + length - total : 0;
  }
  return 0;
}

}  // namespace

SerialPort::WaitingInput ExamineWaiting(std::span<const uint8_t> queued) {
  const size_t held = FreshHeldLength();
  const size_t n = std::min(queued.size(), size_t{MaxReadLength});
  // Nothing held, and a block still arriving: told without a copy, as at most reads.
  if (held == 0) {
    if (const size_t to_come = StillToCome(queued.data(), n); to_come > 0) return {false, to_come};
  }
  ReadBuffer buffer;  // only the `total` bytes put in are read
  std::copy_n(Link.Pending.begin(), held, buffer.begin());
  std::copy_n(queued.begin(), n, buffer.begin() + static_cast<long>(held));
  const size_t total = held + n;
  if (const size_t to_come = StillToCome(buffer.data(), total); to_come > 0) return {false, to_come};
  const Classified found = Classify(buffer.data(), held, n, Link.PacketFamily, TIrDataPacket{});
  return {IsWholeReply(found, buffer.data(), total), 0};
}

void TIrLink::ReceiveHandler(SerialPort& /*sender*/, uint16_t count) {
  if (!IsOpen() || !Link.LinkPort) return;
  ReadBuffer buffer{};
  const size_t held = FreshHeldLength();
  std::copy_n(Link.Pending.begin(), held, buffer.begin());
  const uint16_t n = Link.LinkPort->Read(buffer.data() + held, std::min(count, MaxReadLength));
  Record(buffer.data(), held, n);
  TraceReceived(buffer.data() + held, n, Link.LastReply);
}

void TIrLink::TakeKeptReply() {
  if (!IsOpen() || Link.Pending.empty() || !ExamineWaiting({}).whole) return;
  ReadBuffer buffer{};
  const size_t held = FreshHeldLength();
  std::copy_n(Link.Pending.begin(), held, buffer.begin());
  Record(buffer.data(), held, 0);
}

void TIrLink::Record(const uint8_t* buffer, size_t held, size_t n) {
  const size_t total = held + n;
  const Classified found = Classify(buffer, held, n, Link.PacketFamily, *RxPacket);
  Link.PacketFamily = found.family;
  *RxPacket = found.decoded;
  const ScanResult& scan = found.scan;
  Link.PendingSince = platform::EventLoop::Current().Now();
  if (scan.incomplete && CouldStartPacket(buffer, static_cast<uint16_t>(total), scan.start)) {
    Link.Pending.assign(buffer + (scan.start - MinLeadIn), buffer + total);
    Link.LastReply = ReplyNone;
    return;
  }
  if (scan.outcome == ReplyNone) {
    HoldTrailingZeros(buffer, total);
  } else {
    HoldBehind(buffer, EndOf(found, total), total);
  }
  Link.LastReply = scan.outcome;
}

}  // namespace tidelnk
