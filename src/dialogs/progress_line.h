// What a person reads of a transfer besides the dialog's own controls: the
// file and its place in the job, the bytes done of its total, the rate and
// the time left; or what the dialog waits for, and where.  The terminal view
// prints it as one line, redrawn in place on a terminal; into a file or a
// pipe it writes one line for each file as it ends.  The windows show the
// same texts.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/event_loop.h"

namespace tidelnk {

class ProgressDialog;
struct TransferFacts;

// How fast the bytes come: `bytes` in `ms` milliseconds.
struct Pace {
  int64_t bytes = 0;
  uint32_t ms = 0;
};

// Follows a dialog's facts through time: the pace is measured from the first bytes seen,
// so that a wait for the organiser does not count, and starts again with each transfer.
class PaceMeter {
 public:
  void Observe(const TransferFacts& facts, platform::Tick now);
  Pace pace() const { return counting_ ? Pace{last_bytes_ - first_bytes_, last_at_ - first_at_} : Pace{}; }
  // Since the transfer began to move.
  uint32_t elapsed_ms() const { return moving_ ? last_at_ - started_at_ : 0; }

 private:
  bool moving_ = false;
  bool counting_ = false;
  platform::Tick started_at_ = 0;
  int64_t first_bytes_ = 0;
  platform::Tick first_at_ = 0;
  int64_t last_bytes_ = 0;
  platform::Tick last_at_ = 0;
};

struct ProgressText {
  std::string title;  // "[3/9] SCHEDULE.TXT", or what is happening and where
  std::string bytes;  // "16,384 of 68,314 B"
  int percent = -1;   // of the file's total; -1 when not known
  std::string state;  // "827 B/s  1:03 left", "827 B/s  1:22" when done, "cancelled", or what to do
  // The bytes and the state, for a view that shows the percentage on a bar.
  std::string Detail() const;
};
ProgressText DescribeProgress(const ProgressDialog& dialog, const PaceMeter& meter);

// "68,314".
std::string GroupedNumber(int64_t value);

// The line for `text`, cut to `width` characters (0: no limit).
std::string ProgressLine(const ProgressText& text, size_t width);

class ProgressLinePrinter {
 public:
  static constexpr uint32_t InPlaceIntervalMs = 100;

  // `in_place`: the stream is a terminal `columns` wide (0: unknown).
  ProgressLinePrinter(std::function<void(std::string_view)> write, bool in_place, int columns);

  void Start(const ProgressDialog& dialog, platform::Tick now);
  // Draws the line again when its interval has passed since the last drawing, and ends it
  // when the transfer has ended.
  void Update(const ProgressDialog& dialog, platform::Tick now);
  // The dialog has gone: a file's line ends with its last state; any other line is taken
  // off the terminal.
  void Finish(const ProgressDialog& dialog, platform::Tick now);
  // A line of its own.
  void Note(std::string_view line);

 private:
  void EndLine(const ProgressDialog& dialog);

  std::function<void(std::string_view)> write_;
  bool in_place_;
  size_t width_;
  PaceMeter meter_;
  bool ended_ = false;  // the line of the transfer so far is ended
  platform::Tick drawn_at_ = 0;
  std::string last_line_;  // on the terminal now (empty: nothing)
  std::string last_title_;
};

}  // namespace tidelnk
