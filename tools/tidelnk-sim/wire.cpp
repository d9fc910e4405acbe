// Building and finding the packets of the organiser link, on the organiser's side.
#include "wire.h"

#include <cmath>

namespace tidelnk::sim {

namespace {

constexpr uint8_t StartMark = 0x96;
constexpr size_t LeadIn = 5;
// 5 zeros, mark, type, one fixed byte, 2 of block number, 3 fixed bytes and 2 of length make 15.
constexpr size_t Header = 15;  // lead-in to the data length, inclusive

bool IsControlType(uint8_t type) { return type == 0x82 || type == 0x92; }
bool IsDataType(uint8_t type) { return type == 0x81 || type == 0x91; }
// Anything outside 90h to 9Fh counts as Family80, even an unknown type; the trace shows no family
// for those.
uint8_t FamilyOf(uint8_t type) { return (type & 0xF0) == 0x90 ? Family90 : Family80; }
// Forces the value to one of the two families, so a built packet has a type that the parser knows.
uint8_t Family(uint8_t family) { return family == Family80 ? Family80 : Family90; }

}  // namespace

std::string CodeText(uint8_t code) {
  switch (code) {
    case Enq: return "ENQ";
    case Ack: return "ACK";
    case Nak: return "NAK";
    case Syn: return "SYN";
    case Can: return "CAN";
    default: break;
  }
  static constexpr char Hex[] = "0123456789ABCDEF";
  std::string text = "0x";
  text += Hex[code >> 4];
  text += Hex[code & 0x0F];
  return text;
}

// The sum wraps at 65536: 300 bytes of FFh add up to 76500 and give 10964.
uint16_t Checksum(std::span<const uint8_t> data) {
  uint16_t sum = 0;
  for (uint8_t byte : data) sum = static_cast<uint16_t>(sum + byte);
  return sum;
}

// Eight bytes in all; a control packet has neither length nor checksum.
std::vector<uint8_t> BuildControl(uint8_t code, uint8_t family) {
  std::vector<uint8_t> bytes(LeadIn, 0);
  bytes.push_back(StartMark);
  bytes.push_back(static_cast<uint8_t>(Family(family) + 2));
  bytes.push_back(code);
  return bytes;
}

// Data beyond MaxData is cut off without notice, so a longer answer must be split into blocks by
// the caller. Numbers go low byte first: block 0102h is sent as 02 01.
std::vector<uint8_t> BuildData(std::span<const uint8_t> data, uint16_t block, uint8_t family, bool corrupt) {
  if (data.size() > MaxData) data = data.first(MaxData);
  const auto length = static_cast<uint16_t>(data.size());
  std::vector<uint8_t> bytes(LeadIn, 0);
  bytes.reserve(Header + data.size() + 2);
  bytes.push_back(StartMark);
  bytes.push_back(static_cast<uint8_t>(Family(family) + 1));
  bytes.push_back(0x10);
  bytes.push_back(static_cast<uint8_t>(block & 0xFF));
  bytes.push_back(static_cast<uint8_t>(block >> 8));
  bytes.push_back(0x01);
  bytes.push_back(0x40);
  bytes.push_back(0xFE);
  bytes.push_back(static_cast<uint8_t>(length & 0xFF));
  bytes.push_back(static_cast<uint8_t>(length >> 8));
  bytes.insert(bytes.end(), data.begin(), data.end());
  uint16_t sum = Checksum(data);
  // Flipping some bits always changes the sum, so a corrupted packet cannot pass the check by
  // chance.
  if (corrupt) sum = static_cast<uint16_t>(sum ^ 0x5A5A);
  bytes.push_back(static_cast<uint8_t>(sum & 0xFF));
  bytes.push_back(static_cast<uint8_t>(sum >> 8));
  return bytes;
}

// bytes_ and done_ run in parallel, one finish time for each byte. An empty feed returns early so
// that it does not put off the stall deadline.
void StreamParser::Feed(const uint8_t* bytes, size_t count, int64_t now_ns, int64_t first_done_ns,
                        double byte_ns) {
  if (count == 0) return;
  last_feed_ns_ = now_ns;
  for (size_t i = 0; i < count; ++i) {
    bytes_.push_back(bytes[i]);
    // Worked out from `i`, not added up, so rounding errors do not grow. At 1145833.33 ns a byte,
    // byte 3 is done 3437500 ns after the first.
    done_.push_back(first_done_ns + static_cast<int64_t>(std::llround(static_cast<double>(i) * byte_ns)));
  }
}

// Two zeros before the mark are enough, though five are sent, so a packet survives the loss of
// part of its lead-in.
size_t StreamParser::FindStart(size_t from) const {
  for (size_t j = from < 2 ? 2 : from; j < bytes_.size(); ++j) {
    if (bytes_[j] == StartMark && bytes_[j - 1] == 0 && bytes_[j - 2] == 0) return j;
  }
  return std::string::npos;
}

// Both vectors lose the same bytes, or the finish times would belong to the wrong ones.
void StreamParser::Drop(size_t count) {
  if (count > bytes_.size()) count = bytes_.size();
  bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(count));
  done_.erase(done_.begin(), done_.begin() + static_cast<std::ptrdiff_t>(count));
}

// Gives at most one packet a call, so call it until it returns nullopt. Each pass either returns
// or drops a mark before it rescans, so the loop ends.
std::optional<Packet> StreamParser::Next(int64_t now_ns) {
  // The start mark is kept at index 2, behind its two zeros, so that a rescan finds it again.
  constexpr size_t s = 2;
  for (;;) {
    pending_ = false;
    const size_t j = FindStart(0);
    if (j == std::string::npos) {
      // No start: only the last two bytes can still become part of one.
      if (bytes_.size() > 2) Drop(bytes_.size() - 2);
      return std::nullopt;
    }
    // FindStart gives no index below 2, so this cannot wrap.
    Drop(j - s);

    const size_t size = bytes_.size();
    const bool have_type = size > s + 1;
    const uint8_t type = have_type ? bytes_[s + 1] : 0;
    Packet packet;
    packet.family = FamilyOf(type);

    if (have_type && IsControlType(type)) {
      if (size > s + 2) {
        const uint8_t code = bytes_[s + 2];
        if (code == 0) {  // no packet: look for the next start behind this mark
          Drop(s + 1);
          continue;
        }
        packet.kind = Packet::Kind::Control;
        packet.code = code;
        packet.done_ns = done_[s + 2];
        Drop(s + 3);
        return packet;
      }
    } else if (have_type && IsDataType(type)) {
      // Twelve bytes reach to the end of the length: block number at s + 3, length at s + 8, data
      // from s + 10.
      if (size >= s + 10) {
        packet.block = static_cast<uint16_t>(bytes_[s + 3] | (bytes_[s + 4] << 8));
        packet.length = static_cast<uint16_t>(bytes_[s + 8] | (bytes_[s + 9] << 8));
        if (packet.length > MaxData) {
          // Nothing of it can be trusted, not even where it ends: rescan behind the mark.
          packet.kind = Packet::Kind::BadData;
          packet.fault = "length";
          packet.done_ns = done_[s + 9];
          Drop(s + 1);
          return packet;
        }
        // Two zeros, ten bytes from mark to length, the data and a two-byte checksum: a length of
        // 488 needs 502 bytes.
        const size_t total = s + 12 + packet.length;
        if (size >= total) {
          const auto* data = bytes_.data() + s + 10;
          packet.data.assign(data, data + packet.length);
          const uint16_t sum = static_cast<uint16_t>(data[packet.length] | (data[packet.length + 1] << 8));
          const bool ok = sum == Checksum(packet.data);
          packet.kind = ok ? Packet::Kind::Data : Packet::Kind::BadData;
          packet.fault = ok ? "" : "checksum";
          packet.done_ns = done_[total - 1];
          // Dropped whole even when the checksum is wrong, so that bytes inside the data are not
          // taken for a new start.
          Drop(total);
          return packet;
        }
      }
    } else if (have_type) {
      packet.kind = Packet::Kind::Unknown;
      packet.code = type;
      packet.done_ns = done_[s + 1];
      // Only the mark goes; the type byte stays and is scanned again.
      Drop(s + 1);
      return packet;
    }

    // A packet has begun but is not all here yet.
    if (now_ns - last_feed_ns_ < stall_ns_) {
      // Makes StallDeadline return a time, since a packet cut short may be followed by no further
      // bytes to prompt a call.
      pending_ = true;
      return std::nullopt;
    }
    const bool data = have_type && IsDataType(type);
    // The last byte that did arrive stands for the packet's end. Must be read before the Drop,
    // which may empty done_.
    packet.done_ns = done_.back();
    // Only the mark is given up, so a complete packet that arrived behind the broken one is still
    // found.
    Drop(s + 1);
    if (!data) continue;  // a control packet cut short carries nothing to answer
    packet.kind = Packet::Kind::BadData;
    packet.fault = "incomplete";
    return packet;
  }
}

// Tells of the latest Next, and a later Feed moves it on. At exactly this time Next already gives
// the packet up.
std::optional<int64_t> StreamParser::StallDeadline() const {
  if (!pending_) return std::nullopt;
  return last_feed_ns_ + stall_ns_;
}

}  // namespace tidelnk::sim
