// The packet trace: one readable line per packet each way and per event, flushed per line.
//   "  1234.5 <- 80 ctl ENQ"
//   "  1235.6 -> 90 data #FFFF len=488 ok \"FILE SEND S1:X.\""
//   "  1240.0 ** stored X (1000 bytes)"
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

  // A packet the organiser sends ("->") or received ("<-").
  void Sent(int64_t now_ns, const Packet& packet);
  void Received(int64_t now_ns, const Packet& packet);
  void Event(int64_t now_ns, std::string_view text);

  // The line for a packet, without time and newline (for tests and the two calls above).
  static std::string Describe(const Packet& packet);

 private:
  void Line(int64_t now_ns, std::string_view direction, std::string_view text);

  FILE* out_ = nullptr;
  bool owned_ = false;
  int64_t start_ns_ = 0;
};

}  // namespace tidelnk::sim
