// Packets of the organiser link as the substitute organiser builds and parses them.  This is a
// small codec of its own, kept apart from the library's, so that end-to-end runs check the two
// against each other.  It does no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tidelnk::sim {

inline constexpr uint8_t Enq = 5;
inline constexpr uint8_t Ack = 6;
inline constexpr uint8_t Nak = 21;
inline constexpr uint8_t Syn = 22;
inline constexpr uint8_t Can = 24;

inline constexpr uint8_t Family80 = 0x80;
inline constexpr uint8_t Family90 = 0x90;
inline constexpr uint16_t LastBlock = 0xFFFF;
inline constexpr size_t MaxData = 512;
inline constexpr size_t ControlLength = 8;
inline constexpr size_t DataOverhead = 17;  // lead-in, header and checksum around the data

// "ENQ", "ACK", ... for the known control codes, else "0x41".
std::string CodeText(uint8_t code);

// Sum of the bytes modulo 65536.
uint16_t Checksum(std::span<const uint8_t> data);

// Wire bytes of a control packet / a data packet of `family` (80h, anything else counts as 90h).
// `corrupt` sends a checksum that does not match the data.
std::vector<uint8_t> BuildControl(uint8_t code, uint8_t family);
std::vector<uint8_t> BuildData(std::span<const uint8_t> data, uint16_t block, uint8_t family, bool corrupt = false);

struct Packet {
  enum class Kind {
    Control,  // `code` holds the control code
    Data,     // a data packet whose checksum matched
    BadData,  // a data packet that cannot be used; `fault` says why
    Unknown,  // a start mark followed by a type byte of no packet
  };
  Kind kind = Kind::Control;
  uint8_t family = Family80;
  uint8_t code = 0;           // Control: the code; Unknown: the type byte
  uint16_t block = 0;         // Data, BadData: the block number of the header
  uint16_t length = 0;        // Data, BadData: the data length of the header
  const char* fault = "";     // BadData: "checksum", "length" (above 512) or "incomplete"
  std::vector<uint8_t> data;  // Data, BadData with a checksum fault: the data bytes
  int64_t done_ns = 0;        // when the packet's last byte was complete on the line
};

// Finds packets in a byte stream that arrives in reads of any size, with any junk between
// packets.  A start is 00h 00h 96h; a data packet is complete when its length field's worth of
// data and the checksum are there.  A packet that stops arriving part-way is given up after
// `stall_ns` without new bytes (a data packet then comes out as BadData "incomplete").
class StreamParser {
 public:
  explicit StreamParser(int64_t stall_ns) : stall_ns_(stall_ns) {}

  // Adds `count` bytes read at `now_ns`; byte i was complete on the line at
  // first_done_ns + i * byte_ns.
  void Feed(const uint8_t* bytes, size_t count, int64_t now_ns, int64_t first_done_ns, double byte_ns);

  // The next packet found, if any.  `now_ns` decides whether a partial packet has stalled.
  std::optional<Packet> Next(int64_t now_ns);

  // When a partial packet now buffered will be given up, if there is one.
  std::optional<int64_t> StallDeadline() const;

  size_t Buffered() const { return bytes_.size(); }

 private:
  // Index of the first start mark at or after `from`, or npos.
  size_t FindStart(size_t from) const;
  void Drop(size_t count);

  std::vector<uint8_t> bytes_;
  std::vector<int64_t> done_;
  int64_t last_feed_ns_ = 0;
  int64_t stall_ns_;
  bool pending_ = false;  // bytes_ begins with a start mark whose packet is not complete yet
};

}  // namespace tidelnk::sim
