#include "packet_trace.h"

#include <cstdio>

#include "formats/control_codes.h"

namespace tidelnk::cli {
namespace {

constexpr uint8_t StartMark = 0x96;
constexpr size_t DataHeaderLength = 15;  // lead-in, start mark, type, 10h, block, 01h, 40h, FEh, length
constexpr size_t ChecksumLength = 2;
constexpr size_t MaxBlock = 512;
constexpr size_t HexPerLine = 16;

std::string Hex8(uint8_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02Xh", value);
  return text;
}

std::string Hex16(uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04Xh", value);
  return text;
}

uint16_t Le16(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

void AppendHexDump(std::vector<std::string>& lines, std::span<const uint8_t> bytes) {
  for (size_t at = 0; at < bytes.size(); at += HexPerLine) {
    std::string hex = "    ";
    std::string text;
    for (size_t i = at; i < at + HexPerLine; ++i) {
      if (i < bytes.size()) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02x ", bytes[i]);
        hex += pair;
        text += (bytes[i] >= 0x20 && bytes[i] < 0x7F) ? static_cast<char>(bytes[i]) : '.';
      } else {
        hex += "   ";
      }
    }
    lines.push_back(hex + " " + text);
  }
}

// Where a packet starts at or after `from`: the lead-in's last two zeros, then the
// start mark.  Returns the index of the first of the two zeros, or bytes.size().
size_t FindPacket(std::span<const uint8_t> bytes, size_t from) {
  for (size_t at = from; at + 2 < bytes.size(); ++at) {
    if (bytes[at] == 0 && bytes[at + 1] == 0 && bytes[at + 2] == StartMark) {
      // Take in the whole lead-in of zeros in front of the start mark.
      size_t first = at;
      while (first > from && bytes[first - 1] == 0 && at + 2 - first < 5) --first;
      return first;
    }
  }
  return bytes.size();
}

struct Piece {
  size_t length;
  std::string summary;
};

// The packet whose start mark is at `mark`, with `lead` zeros before it.
Piece DescribePacket(std::span<const uint8_t> bytes, size_t lead, size_t mark) {
  const size_t left = bytes.size() - mark;
  if (left < 2) return {lead + left, "start of a packet, cut short"};
  const uint8_t type = bytes[mark + 1];
  const std::string family = "type " + Hex8(type);
  if (type == 0x82 || type == 0x92) {
    if (left < 3) return {lead + left, "control packet, " + family + ", cut before its code"};
    return {lead + 3, ControlCodeName(bytes[mark + 2]) + " (control packet, " + family + ")"};
  }
  if (type == 0x81 || type == 0x91) {
    const size_t header_left = DataHeaderLength - 5;  // from the start mark on
    if (left < header_left) return {lead + left, "data packet, " + family + ", header cut short"};
    const uint16_t block = Le16(bytes, mark + 3);
    const uint16_t length = Le16(bytes, mark + 8);
    std::string summary = "data block " + (block == 0xFFFF ? std::string("FFFFh (last)") : std::to_string(block)) +
                          ", " + family;
    if (length > MaxBlock) {
      // A masked password packet has '*' in its length field, and so does a damaged one.
      return {lead + left, summary + ", length field " + Hex16(length) + " (masked or damaged)"};
    }
    summary += ", " + std::to_string(length) + " data byte" + (length == 1 ? "" : "s");
    const size_t whole = header_left + length + ChecksumLength;
    if (left < whole) {
      return {lead + left, summary + ", cut after " + std::to_string(left - header_left) + " bytes in this read"};
    }
    return {lead + whole, summary};
  }
  return {lead + 2, "packet of unknown " + family};
}

}  // namespace

std::string ControlCodeName(uint8_t code) {
  const std::string_view name = tidelnk::ControlCodeName(code);
  return name.empty() ? "code " + Hex8(code) : std::string(name);
}

std::vector<std::string> DescribeTraffic(TraceDirection direction, std::span<const uint8_t> bytes) {
  const std::string arrow = direction == TraceDirection::ToOrganiser ? ">> " : "<< ";
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < bytes.size()) {
    const size_t first = FindPacket(bytes, at);
    if (first > at) {
      const size_t count = first - at;
      lines.push_back(arrow + std::to_string(count) + " other byte" + (count == 1 ? "" : "s"));
      AppendHexDump(lines, bytes.subspan(at, count));
      at = first;
      continue;
    }
    size_t mark = first;
    while (bytes[mark] == 0) ++mark;
    const Piece piece = DescribePacket(bytes, mark - first, mark);
    lines.push_back(arrow + piece.summary);
    AppendHexDump(lines, bytes.subspan(first, piece.length));
    at = first + piece.length;
  }
  return lines;
}

}  // namespace tidelnk::cli
