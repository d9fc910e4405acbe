// The packet trace: one readable line per packet each way and per event, flushed per line.
//   "  1234.5 <- 80 ctl ENQ"
//   "  1235.6 -> 90 data #FFFF len=488 ok \"FILE SEND S1:X.\""
//   "  1240.0 ** stored X (1000 bytes)"
// With the hex dump on, each data packet's line is followed by its data, 16 bytes a line:
//   "           0000  46 49 4C 45 20 53 45 4E 44 20 53 31 3A 58 00     FILE SEND S1:X."
// The argument of a password command never appears, nor its length: it is shown as eight
// '*' wherever the trace would show it, and the packet's length as "*".
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "wire.h"

namespace tidelnk::sim {

class Trace {
 public:
  Trace() = default;
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;
  ~Trace();

  // "-" traces to stderr (stdout carries the control replies); anything else is a file that
  // is created or emptied.  False with `error` set when the file cannot be created.
  bool Open(const std::string& target, int64_t start_ns, std::string* error);
  bool enabled() const { return out_ != nullptr; }
  void set_hex(bool hex) { hex_ = hex; }

  // A packet the organiser sends ("->") or received ("<-").
  void Sent(int64_t now_ns, const Packet& packet);
  void Received(int64_t now_ns, const Packet& packet);
  void Event(int64_t now_ns, std::string_view text);

  // The line for a packet, without time and newline (for tests and the two calls above).
  static std::string Describe(const Packet& packet);
  // The hex dump lines of `data`, each with its newline.
  static std::string HexDump(const std::vector<uint8_t>& data);
  // `bytes` with the argument of a password command in them, up to its NUL, replaced by
  // eight '*' whatever its length.
  static std::vector<uint8_t> Masked(std::vector<uint8_t> bytes);

 private:
  void Line(int64_t now_ns, std::string_view direction, std::string_view text);
  void PacketLines(int64_t now_ns, std::string_view direction, const Packet& packet);

  FILE* out_ = nullptr;
  bool owned_ = false;
  bool hex_ = false;
  int64_t start_ns_ = 0;
};

}  // namespace tidelnk::sim
