// The packet trace of --trace: every packet that goes to the organiser or comes
// from it, decoded (direction, kind, type byte, block number, control code,
// data length) and in hex.  The bytes of one read may hold several packets,
// parts of packets or stray bytes; each is described on its own.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tidelnk::cli {

enum class TraceDirection { ToOrganiser, FromOrganiser };

// The lines for the bytes of one write or read: a line per packet (or run of other
// bytes), each followed by its hex dump, 16 bytes a line.
[[nodiscard]] std::vector<std::string> DescribeTraffic(TraceDirection direction, std::span<const uint8_t> bytes);

// "ENQ", "ACK", "NAK", "SYN", "CAN", or "code 41h".
[[nodiscard]] std::string ControlCodeName(uint8_t code);

}  // namespace tidelnk::cli
