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
// too, and the next wait takes the first of them as it starts, but only until
// the library writes again: no control packet that arrived before a write
// answers it.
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
  Link.PendingStale = false;
}

// Holds what follows the reply taken, from the lead-in of its first start on, so that the
// held bytes always begin with a start (or are at most two zeros).
void HoldBehind(const uint8_t* bytes, size_t from, size_t count) {
  for (size_t j = from + MinLeadIn; j < count; ++j) {
    if (!IsStartAt(bytes, j)) continue;
    // Beyond what may be held (a flood of packets), the newest go, as from a full queue.
    const size_t end = std::min(count, j - MinLeadIn + MaxHeldLength);
    Link.Pending.assign(bytes + (j - MinLeadIn), bytes + end);
    Link.PendingStale = false;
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

// The first start among `total` bytes at or after position `from` (at least MinLeadIn).
struct Start {
  size_t at = 0;        // its start mark; 0 when there is none
  size_t end = 0;       // where it ends, as far as that can be told
  size_t to_come = 0;   // how many bytes at least it still lacks; 0 when all there or no packet
  bool packet = false;  // a control packet, or a data packet as far as its header goes
  bool data = false;    // a data packet as far as its header goes
};

Start FirstStart(const uint8_t* bytes, size_t from, size_t total) {
  for (size_t j = from; j < total; ++j) {
    if (!IsStartAt(bytes, j)) continue;
    Start found{j, total, 0, true};
    if (j + 2 >= total) {  // the shortest packet: a control packet
      found.to_come = j + 3 - total;
      return found;
    }
    const uint8_t type = bytes[j + 1] & 0xEF;  // 81h and 91h alike, 82h and 92h alike
    if (type == 0x82) {
      found.end = j + 3;
      return found;
    }
    found.packet = found.data = type == 0x81;
    if (!found.packet) {
      found.end = j + 2;
      return found;
    }
    if (j + 10 > total) {  // an empty block at the least
      found.to_come = j + 12 - total;
      return found;
    }
    if (!CouldStartPacket(bytes, static_cast<uint16_t>(total), static_cast<uint16_t>(j))) {
      found.end = j + 1;
      found.packet = found.data = false;
      return found;
    }
    const size_t length = size_t{bytes[j + 8]} | size_t{bytes[j + 9]} << 8;
    found.end = std::min(total, j + 12 + length);
    found.to_come = j + 12 + length - found.end;
    return found;
  }
  return {};
}

// How many bytes at least are still to come when the first start among `total` bytes is a
// packet that has not all arrived (a start mark at the end, or a data header that can be
// one, with its data still to come); 0 when it is not.  Told before anything is
// classified, since it is so while every block arrives.
size_t StillToCome(const uint8_t* bytes, size_t total) { return FirstStart(bytes, MinLeadIn, total).to_come; }

// Keeps what of `total` bytes may still be the start of a packet: a packet that has not all
// arrived (marked as begun before a write, unless it is a data block), or else up to two
// trailing zeros.  The whole packets before it go.
void HoldOnlyUnfinished(const uint8_t* bytes, size_t total) {
  Start found;
  for (size_t from = MinLeadIn; (found = FirstStart(bytes, from, total)).at != 0 && found.to_come == 0;) {
    from = found.end;
  }
  if (found.at == 0) {
    HoldTrailingZeros(bytes, total);
    return;
  }
  Link.Pending.assign(bytes + (found.at - MinLeadIn), bytes + std::min(total, found.at - MinLeadIn + MaxHeldLength));
  Link.PendingStale = !found.data;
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

void ForgetEarlierReplies() {
  ReadBuffer buffer{};
  size_t held = FreshHeldLength();
  std::copy_n(Link.Pending.begin(), held, buffer.begin());
  for (;;) {
    const uint16_t n = Link.LinkPort ? Link.LinkPort->Read(buffer.data() + held, MaxReadLength) : 0;
    HoldOnlyUnfinished(buffer.data(), held + n);
    TraceReceived(buffer.data() + held, n, ReplyNone);
    if (n == 0) return;
    Link.PendingSince = platform::EventLoop::Current().Now();
    held = Link.Pending.size();
    std::copy(Link.Pending.begin(), Link.Pending.end(), buffer.begin());
  }
}

void TIrLink::Record(const uint8_t* buffer, size_t held, size_t n) {
  const size_t total = held + n;
  // Kept bytes age from the read that brought them, not from a wait that took a packet.
  if (n > 0) Link.PendingSince = platform::EventLoop::Current().Now();
  if (held > 0 && Link.PendingStale) {
    // A packet begun before the library's last write.  A control packet then answers
    // nothing: it is taken off whole once it has all come, and the bytes behind it are read
    // on their own.  A data block carries its number, so it counts whenever it comes.
    const Start begun = FirstStart(buffer, MinLeadIn, total);
    const bool held_start = begun.at == MinLeadIn;
    if (!(held_start && begun.data)) {
      if (held_start && begun.to_come > 0) {
        Link.Pending.assign(buffer, buffer + std::min(total, MaxHeldLength));
        Link.LastReply = ReplyNone;
        return;
      }
      Link.PendingStale = false;
      const size_t skip = held_start && begun.packet ? begun.end : held;
      Record(buffer + skip, 0, total - skip);
      return;
    }
  }
  const Classified found = Classify(buffer, held, n, Link.PacketFamily, *RxPacket);
  Link.PacketFamily = found.family;
  *RxPacket = found.decoded;
  const ScanResult& scan = found.scan;
  if (scan.incomplete && CouldStartPacket(buffer, static_cast<uint16_t>(total), scan.start)) {
    Link.Pending.assign(buffer + (scan.start - MinLeadIn), buffer + total);
    Link.PendingStale = false;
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
