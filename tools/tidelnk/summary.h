// Figures for the one-line summaries at the end of a command.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace tidelnk::cli {

// "870", "68,314": a count with thousands separators.
[[nodiscard]] std::string Grouped(uint64_t count);
// "1 byte", "870 bytes", "68,314 bytes".
[[nodiscard]] std::string Bytes(uint64_t count);
// "1 file", "6 files".
[[nodiscard]] std::string Files(uint64_t count);

class Stopwatch {
 public:
  // "0.4 s", "12 s", "2 min 05 s": the time since construction.
  [[nodiscard]] std::string Elapsed() const;
  // "1.2 KB/s" for `bytes` over the time since construction; empty when too short to tell.
  [[nodiscard]] std::string Rate(uint64_t bytes) const;

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace tidelnk::cli
