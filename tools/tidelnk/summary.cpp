/*
 * Turns counts, sizes and times into short text for messages. Bytes builds on Grouped, while Files
 * prints its number without separators. A Stopwatch starts when it is made and is never stopped:
 * Elapsed and Rate each read the clock afresh.
 */
#include "summary.h"

#include <cstdio>

namespace tidelnk::cli {

std::string Grouped(uint64_t count) {
  const std::string digits = std::to_string(count);
  std::string grouped;
  for (size_t i = 0; i < digits.size(); ++i) {
    // The digits left, this one included, must be a multiple of three: 68314 gets its comma at i =
    // 2, where 5 - 2 = 3, and i > 0 keeps 870 from becoming ,870.
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

std::string Bytes(uint64_t count) { return Grouped(count) + (count == 1 ? " byte" : " bytes"); }

std::string Files(uint64_t count) { return std::to_string(count) + (count == 1 ? " file" : " files"); }

std::string Stopwatch::Elapsed() const {
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  char text[32];
  if (seconds < 10) {
    std::snprintf(text, sizeof text, "%.1f s", seconds);
  } else if (seconds < 60) {
    std::snprintf(text, sizeof text, "%.0f s", seconds);
  } else {
    const auto whole = static_cast<long>(seconds);
    std::snprintf(text, sizeof text, "%ld min %02ld s", whole / 60, whole % 60);
  }
  return text;
}

std::string Stopwatch::Rate(uint64_t bytes) const {
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  if (seconds < 0.05 || bytes == 0) return {};
  char text[32];
  std::snprintf(text, sizeof text, "%.1f KB/s", static_cast<double>(bytes) / seconds / 1000.0);
  return text;
}

}  // namespace tidelnk::cli
