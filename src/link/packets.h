// Wire formats of the organiser link: data packets (a numbered block of up to
// 512 bytes with a 16-bit additive checksum) and control packets (one code).
// The codec does no I/O: it works on byte buffers only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "formats/control_codes.h"

namespace tidelnk {

// The reply values that the link's waits report, beside the control codes.
inline constexpr uint8_t ReplyNone = 0;        // nothing recorded
inline constexpr uint8_t ReplyIncomplete = 1;  // a start mark, but the read ended before the code
inline constexpr uint8_t ReplyTimeout = 253;   // no reply within a wait
inline constexpr uint8_t ReplyUnknown = 254;   // a start mark followed by an unknown type byte
inline constexpr uint8_t ReplyData = 255;      // a data packet was decoded into the receive packet

// The name of a code or reply value for traces ("ENQ", "ReplyData", "0x41").
std::string CodeName(uint8_t code);

inline constexpr uint16_t Family80 = 0x80;
inline constexpr uint16_t Family90 = 0x90;
inline constexpr uint16_t LastBlock = 0xFFFF;

inline constexpr size_t LeadInLength = 5;
inline constexpr size_t DataHeaderLength = 15;
inline constexpr size_t MaxDataLength = 512;
inline constexpr size_t ChecksumLength = 2;
inline constexpr size_t DataImageSize = DataHeaderLength + MaxDataLength + ChecksumLength;  // 529
inline constexpr size_t ControlPacketLength = 8;
inline constexpr uint8_t StartMark = 0x96;

// Bytes on the wire of a data packet carrying `length` data bytes.
constexpr size_t DataPacketWireLength(size_t length) { return DataHeaderLength + length + ChecksumLength; }

enum class DecodeOutcome {
  Complete,    // header, data and checksum were all in the buffer; ChecksumOk tells the verdict
  Incomplete,  // the buffer ended before the checksum; ChecksumOk is 0 and the data is not used
  Oversized,   // the length field is above 512; nothing copied past the data area, ChecksumOk is 0
};

class TIrDataPacket {
 public:
  // Fills the whole image: header of `family` (80h gives type 81h, anything else 91h),
  // block number, length, data and checksum.  `length` is at most 512.
  void BuildDataPacket(const uint8_t* data, uint16_t length, uint16_t block, uint16_t family);

  // Decodes the data packet whose start mark is at buffer[start]; positions at or past
  // `count` read as 00h.  Sets ChecksumOk (image byte 10) to 1 only for a complete packet
  // whose checksum matches.
  [[nodiscard]] DecodeOutcome DecodeDataPacket(const uint8_t* buffer, uint16_t count, uint16_t start);

  uint16_t GetBlockNumber() const;
  uint16_t GetDataLength() const;
  bool ChecksumOk() const;
  // The data area (GetDataLength() bytes of it are meaningful, capped at 512).
  std::span<const uint8_t> Data() const;
  // What goes on the wire, as the two writes of a send: header and data, then checksum.
  std::span<const uint8_t> HeaderAndData() const;
  std::span<const uint8_t> Checksum() const;
  const std::array<uint8_t, DataImageSize>& Image() const { return image_; }

 private:
  std::array<uint8_t, DataImageSize> image_{};
};

class TIrControlPacket {
 public:
  // Fills the 8-byte image: lead-in, start mark, type 82h for family 80h else 92h, code.
  void Fill(uint8_t code, uint16_t family);
  std::span<const uint8_t> Bytes() const { return image_; }

 private:
  std::array<uint8_t, ControlPacketLength> image_{};
};

// Where and how the first packet of a read was found.
struct ScanResult {
  uint8_t outcome = ReplyNone;  // a control code, ReplyData, ReplyUnknown, ReplyIncomplete or 0
  uint16_t start = 0;           // index of the start mark when a start was found
  bool incomplete = false;      // the read ended inside the packet found (outcome 1, or data not all there)
};

// Whether the bytes from the start mark at `start` up to `count` can be the beginning of a
// packet: a type byte (when there) of a data or control packet and, for a data packet, its
// constant header bytes and a data length of at most 512, as far as they are there.
bool CouldStartPacket(const uint8_t* bytes, uint16_t count, uint16_t start);

// Finds and classifies the first packet among `count` bytes of one read.  A start is a
// 96h preceded by two 00h in the same read; a control packet with code 0 is passed over.
// A recognised packet sets `packet_family`; a data packet is decoded into `rx`.
ScanResult ClassifyRead(const uint8_t* bytes, uint16_t count, uint16_t& packet_family, TIrDataPacket& rx);

// The reply that a read brings: its first packet, as ClassifyRead finds it, unless that is a
// false start (a type of no packet, a data header whose constant bytes or length cannot be,
// or an empty block other than the last) and a sound packet behind it ends the read.  Such
// noise before a reply would otherwise hide it; a header cut short even takes the reply's
// lead-in zeros for its length and checksum, so the reply is looked for at every start mark
// behind the first, also inside what the false start took.
ScanResult ClassifyReply(const uint8_t* bytes, uint16_t count, uint16_t& packet_family, TIrDataPacket& rx);

}  // namespace tidelnk
