// The terminal view of a progress dialog: one line with what its labels and
// gauge say, the bytes done, the rate and the time left.  Redrawn in place on
// a terminal; plain lines, at most one a second, into a file or a pipe.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/event_loop.h"

namespace tidelnk {

class ProgressDialog;

// How fast the bytes come: `bytes` in `ms` milliseconds.
struct Pace {
  int64_t bytes = 0;
  uint32_t ms = 0;
};

// The line for `dialog` at `pace`, cut to `width` characters (0: no limit).
std::string ProgressLine(const ProgressDialog& dialog, Pace pace, size_t width);

class ProgressLinePrinter {
 public:
  static constexpr uint32_t InPlaceIntervalMs = 100;
  static constexpr uint32_t PlainIntervalMs = 1000;

  // `in_place`: the stream is a terminal `columns` wide (0: unknown).
  ProgressLinePrinter(std::function<void(std::string_view)> write, bool in_place, int columns);

  void Start(const ProgressDialog& dialog, platform::Tick now);
  // Draws the line again when its interval has passed since the last drawing.
  void Update(const ProgressDialog& dialog, platform::Tick now);
  // The last state, and the end of the line.
  void Finish(const ProgressDialog& dialog, platform::Tick now);

 private:
  void Draw(const ProgressDialog& dialog, platform::Tick now);

  std::function<void(std::string_view)> write_;
  bool in_place_;
  size_t width_;
  // The first bytes seen, and when: the pace is measured from there, so that a wait for
  // the organiser to start does not count.
  bool counting_ = false;
  int64_t first_bytes_ = 0;
  platform::Tick first_at_ = 0;
  platform::Tick drawn_at_ = 0;
  std::string last_line_;
};

}  // namespace tidelnk
