// Building, finding and decoding the packets of the organiser link.
#include "link/packets.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <optional>
#include <string>

namespace tidelnk {

namespace {

// Offsets inside a data packet image.
constexpr size_t TypeOffset = 6;
constexpr size_t BlockOffset = 8;
constexpr size_t VerdictOffset = 10;  // 01h when built; the checksum verdict after a decode
constexpr size_t LengthOffset = 13;
constexpr size_t DataOffset = DataHeaderLength;                    // 15
constexpr size_t ChecksumOffset = DataHeaderLength + MaxDataLength;  // 527

constexpr uint8_t DataTypeLow = 0x81;
constexpr uint8_t DataTypeHigh = 0x91;
constexpr uint8_t ControlTypeLow = 0x82;
constexpr uint8_t ControlTypeHigh = 0x92;

uint16_t Sum16(const uint8_t* bytes, size_t count) {
  uint16_t sum = 0;
  for (size_t i = 0; i < count; ++i) sum = static_cast<uint16_t>(sum + bytes[i]);
  return sum;
}

void Put16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value & 0xFF);
  at[1] = static_cast<uint8_t>(value >> 8);
}

uint16_t Get16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }

}  // namespace

std::string CodeName(uint8_t code) {
  switch (code) {
    case ReplyNone: return "none";
    case ReplyIncomplete: return "incomplete";
    case ReplyTimeout: return "ReplyTimeout";
    case ReplyUnknown: return "ReplyUnknown";
    case ReplyData: return "ReplyData";
    default: break;
  }
  if (const std::string_view control = ControlCodeName(code); !control.empty()) return std::string(control);
  static constexpr char Hex[] = "0123456789ABCDEF";
  std::string name = "0x";
  name += Hex[code >> 4];
  name += Hex[code & 0x0F];
  return name;
}

void TIrDataPacket::BuildDataPacket(const uint8_t* data, uint16_t length, uint16_t block, uint16_t family) {
  // A longer block or missing data is a caller bug; clamp so that the image is never overrun
  // and the header always describes what the data area holds.
  assert(length <= MaxDataLength);
  assert(data != nullptr || length == 0);
  if (length > MaxDataLength) length = static_cast<uint16_t>(MaxDataLength);
  if (data == nullptr) length = 0;

  uint8_t* image = image_.data();
  std::memset(image, 0, LeadInLength);
  image[5] = StartMark;
  image[TypeOffset] = family == Family80 ? DataTypeLow : DataTypeHigh;
  image[7] = 0x10;
  Put16(image + BlockOffset, block);
  image[VerdictOffset] = 0x01;
  image[11] = 0x40;
  image[12] = 0xFE;
  Put16(image + LengthOffset, length);

  if (length > 0) std::memcpy(image + DataOffset, data, length);
  // The unused rest of the data area is cleared so that the image depends on the arguments only.
  std::memset(image + DataOffset + length, 0, MaxDataLength - length);
  Put16(image + ChecksumOffset, Sum16(image + DataOffset, length));
}

DecodeOutcome TIrDataPacket::DecodeDataPacket(const uint8_t* buffer, uint16_t count, uint16_t start) {
  if (buffer == nullptr) count = 0;
  // Positions at or past the end of the read read as 00h; nothing past `count` is touched.
  auto at = [&](size_t i) -> uint8_t { return i < count ? buffer[i] : 0; };

  uint8_t* image = image_.data();
  std::memset(image, 0, LeadInLength);
  for (size_t i = 0; i < DataHeaderLength - LeadInLength; ++i) image[LeadInLength + i] = at(size_t{start} + i);
  const size_t length = GetDataLength();

  // Until a complete packet with its own data is decoded, the data area and checksum hold
  // nothing, so that a previous packet's data can never pass for this one's.
  auto reject = [&](DecodeOutcome outcome) {
    std::memset(image + DataOffset, 0, MaxDataLength + ChecksumLength);
    image[VerdictOffset] = 0;
    return outcome;
  };

  // A length the data area cannot hold: copy nothing, and count it like a failed checksum.
  if (length > MaxDataLength) return reject(DecodeOutcome::Oversized);
  // The read must hold all of it: start mark at image offset 5, so the packet's last
  // (second checksum) byte sits at start + 12 + length - 1.
  if (size_t{start} + 12 + length > count) return reject(DecodeOutcome::Incomplete);

  const uint8_t* data = buffer + start + 10;
  std::memcpy(image + DataOffset, data, length);
  std::memset(image + DataOffset + length, 0, MaxDataLength - length);
  image[ChecksumOffset] = data[length];
  image[ChecksumOffset + 1] = data[length + 1];
  image[VerdictOffset] = Get16(image + ChecksumOffset) == Sum16(data, length) ? 1 : 0;
  return DecodeOutcome::Complete;
}

uint16_t TIrDataPacket::GetBlockNumber() const { return Get16(image_.data() + BlockOffset); }

uint16_t TIrDataPacket::GetDataLength() const { return Get16(image_.data() + LengthOffset); }

bool TIrDataPacket::ChecksumOk() const { return image_[VerdictOffset] == 1; }

std::span<const uint8_t> TIrDataPacket::Data() const {
  return {image_.data() + DataOffset, std::min<size_t>(GetDataLength(), MaxDataLength)};
}

std::span<const uint8_t> TIrDataPacket::HeaderAndData() const {
  return {image_.data(), DataHeaderLength + std::min<size_t>(GetDataLength(), MaxDataLength)};
}

std::span<const uint8_t> TIrDataPacket::Checksum() const { return {image_.data() + ChecksumOffset, ChecksumLength}; }

void TIrControlPacket::Fill(uint8_t code, uint16_t family) {
  std::memset(image_.data(), 0, LeadInLength);
  image_[5] = StartMark;
  image_[6] = family == Family80 ? ControlTypeLow : ControlTypeHigh;
  image_[7] = code;
}

bool CouldStartPacket(const uint8_t* bytes, uint16_t count, uint16_t start) {
  // Offsets from the start mark of what a data packet's header holds.
  struct Expected {
    size_t offset;
    uint8_t value;
  };
  static constexpr Expected DataConstants[] = {{2, 0x10}, {5, 0x01}, {6, 0x40}, {7, 0xFE}};
  constexpr size_t LengthAt = 8;
  if (bytes == nullptr || start >= count || bytes[start] != StartMark) return false;
  const size_t have = count - size_t{start};
  if (have < 2) return true;
  const uint8_t type = bytes[start + 1];
  if (type == ControlTypeLow || type == ControlTypeHigh) return true;
  if (type != DataTypeLow && type != DataTypeHigh) return false;
  for (const Expected& e : DataConstants) {
    if (e.offset < have && bytes[start + e.offset] != e.value) return false;
  }
  return have < LengthAt + 2 || Get16(bytes + start + LengthAt) <= MaxDataLength;
}

namespace {

// A start: the start mark at `j` (at least 2) behind two lead-in zeros of the same read.
bool IsStartAt(const uint8_t* bytes, size_t j) { return bytes[j] == StartMark && bytes[j - 1] == 0 && bytes[j - 2] == 0; }

bool IsEmptyInnerBlock(const TIrDataPacket& rx) { return rx.GetDataLength() == 0 && rx.GetBlockNumber() != LastBlock; }

bool IsFalseStart(const ScanResult& scan, const uint8_t* bytes, uint16_t count, const TIrDataPacket& rx) {
  if (scan.outcome == ReplyUnknown) return true;
  if (scan.outcome != ReplyData) return false;
  if (!CouldStartPacket(bytes, count, scan.start)) return true;
  return !scan.incomplete && rx.ChecksumOk() && IsEmptyInnerBlock(rx);
}

// The packet at the start mark at `start` when it is whole and sound and ends the read, as
// ClassifyRead finds it (its start counted in `bytes`).
std::optional<ScanResult> SoundPacketEndingRead(const uint8_t* bytes, uint16_t count, uint16_t start, uint16_t& family,
                                                TIrDataPacket& rx) {
  const uint16_t from = static_cast<uint16_t>(start - 2);
  ScanResult scan = ClassifyRead(bytes + from, static_cast<uint16_t>(count - from), family, rx);
  if (scan.start != 2 || scan.incomplete || scan.outcome == ReplyUnknown) return std::nullopt;
  scan.start = start;
  if (scan.outcome != ReplyData) return size_t{start} + 3 == count ? std::optional(scan) : std::nullopt;
  const bool sound = CouldStartPacket(bytes, count, start) && rx.ChecksumOk() && !IsEmptyInnerBlock(rx);
  return sound && size_t{start} + 10 + rx.GetDataLength() + ChecksumLength == count ? std::optional(scan) : std::nullopt;
}

}  // namespace

ScanResult ClassifyRead(const uint8_t* bytes, uint16_t count, uint16_t& packet_family, TIrDataPacket& rx) {
  ScanResult result;
  if (bytes == nullptr) return result;
  for (size_t j = 2; j < count; ++j) {
    // A start needs only two lead-in zeros, and they must be in this read.
    if (!IsStartAt(bytes, j)) continue;
    result.start = static_cast<uint16_t>(j);
    if (j + 2 >= count) {
      result.outcome = ReplyIncomplete;
      result.incomplete = true;
      return result;
    }
    const uint8_t type = bytes[j + 1];
    switch (type) {
      case ControlTypeLow:
      case ControlTypeHigh: {
        packet_family = type == ControlTypeHigh ? Family90 : Family80;
        const uint8_t code = bytes[j + 2];
        if (code == 0) continue;  // passed over: the scan goes on behind its start mark
        // A code that is one of the reply values (FDh to FFh) would pass for a timeout, or
        // for a data packet with the receive packet's old contents: no known kind.
        result.outcome = code >= ReplyTimeout ? ReplyUnknown : code;
        return result;
      }
      case DataTypeLow:
      case DataTypeHigh: {
        packet_family = type == DataTypeHigh ? Family90 : Family80;
        result.outcome = ReplyData;
        result.incomplete = rx.DecodeDataPacket(bytes, count, result.start) == DecodeOutcome::Incomplete;
        return result;
      }
      default:
        result.outcome = ReplyUnknown;
        return result;
    }
  }
  result.start = 0;  // only a control packet with code 0 was seen: as if there had been no start
  return result;
}

ScanResult ClassifyReply(const uint8_t* bytes, uint16_t count, uint16_t& packet_family, TIrDataPacket& rx) {
  // Scanned into copies: only the outcome taken shows (a control reply leaves `rx` alone).
  uint16_t first_family = packet_family;
  TIrDataPacket first_rx = rx;
  const ScanResult first = ClassifyRead(bytes, count, first_family, first_rx);
  if (IsFalseStart(first, bytes, count, first_rx)) {
    for (size_t j = size_t{first.start} + 1; j < count; ++j) {
      if (!IsStartAt(bytes, j)) continue;
      uint16_t family = packet_family;
      TIrDataPacket candidate;
      const auto reply = SoundPacketEndingRead(bytes, count, static_cast<uint16_t>(j), family, candidate);
      if (!reply) continue;
      packet_family = family;
      if (reply->outcome == ReplyData) rx = candidate;
      return *reply;
    }
  }
  packet_family = first_family;
  rx = first_rx;
  return first;
}

}  // namespace tidelnk
