// What a person reads of a transfer besides the dialog's own controls: the
// file and its place in the job, the bytes done of its total, the rate and
// the time left, and the share of a job of known bytes; or what the dialog
// waits for, where, and for how long.  The terminal view prints it as one
// line, redrawn in place on a terminal; into a file or a pipe it writes one
// line for each file as it ends.  The windows show the same texts.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "dialogs/progress_dialogs.h"
#include "platform/event_loop.h"

namespace tidelnk {

// How fast the bytes come: `bytes` in `ms` milliseconds.
struct Pace {
  int64_t bytes = 0;
  uint32_t ms = 0;
};

// Follows a dialog's facts through time: the pace is measured from the first bytes seen,
// so that a wait for the organiser does not count, and starts again with each transfer.
// A wait for the organiser (calling it, or waiting for its transfer) is timed from when it
// began.
class PaceMeter {
 public:
  void Observe(const TransferFacts& facts, platform::Tick now);
  Pace pace() const { return counting_ ? Pace{last_bytes_ - first_bytes_, last_at_ - first_at_} : Pace{}; }
  // Since the transfer began to move.
  uint32_t elapsed_ms() const { return moving_ ? last_at_ - started_at_ : 0; }
  // Since the wait under way began; 0 when none is.
  uint32_t waited_ms() const { return waiting_ ? last_at_ - waiting_since_ : 0; }
  // When the wait under way has lasted a whole second more: when its figure changes next.
  std::optional<platform::Tick> NextWaitSecond() const;
  // The time of the last observation.
  platform::Tick now() const { return last_at_; }

 private:
  bool moving_ = false;
  bool counting_ = false;
  bool waiting_ = false;
  Stage waited_for_ = Stage::Idle;
  platform::Tick waiting_since_ = 0;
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
  std::string waited;  // "12 s": how long the organiser has been awaited, from a second on
  std::string job;     // "(restore 41%, 6:10 left)": the share of a job of known bytes
  // The time waited, the bytes and the state, for a view that shows the percentage on a bar
  // (and the job apart).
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
  const PaceMeter& meter() const { return meter_; }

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
