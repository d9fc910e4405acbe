/*
 * Turns a dialog's facts into the words a person reads and writes them to a stream. Each update
 * first passes the facts to the pace meter, which holds the times and byte counts that rate,
 * waiting time and time left are worked out from. The facts and the meter together then become a
 * set of short texts, and the parts that are not empty are joined into one line. The printer
 * remembers the last line and title it drew, so as to leave out needless redraws, and ends the
 * line once for each transfer.
 */
#include "dialogs/progress_line.h"

#include <algorithm>
#include <cstdio>

namespace tidelnk {
namespace {

// Empty while no time or no bytes have been measured, which also keeps the division from a zero.
// 1,654 bytes in 2,000 ms give "827 B/s"; from 1,000 a second on, the figure is in thousands, so
// 1,500 reads "1.5 kB/s".
std::string Rate(Pace pace) {
  if (pace.ms == 0 || pace.bytes <= 0) return {};
  const double per_second = static_cast<double>(pace.bytes) * 1000.0 / pace.ms;
  char text[32];
  if (per_second < 1000.0) {
    std::snprintf(text, sizeof text, "%.0f B/s", per_second);
  } else {
    std::snprintf(text, sizeof text, "%.1f kB/s", per_second / 1000.0);
  }
  return text;
}

// "1:03", "1:02:03".
std::string Duration(int64_t seconds) {
  char text[32];
  if (seconds < 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  }
  return text;
}

// Rounded up: a transfer with bytes to go is never said to have no time left.
std::string TimeLeft(int64_t done, int64_t total, Pace pace) {
  // An unknown total is 0 and so never above `done`: it gives no time left, as a finished count
  // does.
  if (pace.bytes <= 0 || pace.ms == 0 || total <= done) return {};
  // With 10,000 bytes to go at 1,000 bytes in 1,500 ms this is 15,000 ms, "0:15 left"; one
  // millisecond more would make it 0:16.
  const int64_t to_go_ms = (total - done) * static_cast<int64_t>(pace.ms) / pace.bytes;
  return Duration((to_go_ms + 999) / 1000) + " left";
}

// "12 s", then "1:05": nothing within the first second, which every wait takes.
std::string Waited(uint32_t ms) {
  const uint32_t seconds = ms / 1000;
  if (seconds == 0) return {};
  return seconds < 60 ? std::to_string(seconds) + " s" : Duration(seconds);
}

// "(restore 41%, 6:10 left)": the files before this one and this one's bytes so far, of
// all of the job's, and the time left at the pace of the job so far, its gaps between
// files included.  A cancel ends the job: no time is left then.
std::string JobPart(const TransferFacts& facts, platform::Tick now) {
  const JobShare& job = facts.job;
  if (job.total <= 0) return {};
  // Held to the total, so that the share never passes 100%. With 30,000 bytes before this file,
  // 11,000 of it done and 100,000 in all, the text says 41%.
  const int64_t done = std::min(job.before + facts.done, job.total);
  std::string text = std::string(job.kind == JobKind::Restore ? "restore " : "backup ") +
                     std::to_string(done * 100 / job.total) + "%";
  const std::string left = TimeLeft(done, job.total, {done, now - job.started});
  if (!left.empty() && facts.stage != Stage::Cancelled) text += ", " + left;
  return "(" + text + ")";
}

void Add(std::string& line, const std::string& part) {
  if (part.empty()) return;
  if (!line.empty()) line += "  ";
  line += part;
}

std::string FileTitle(const ProgressDialog& dialog, const TransferFacts& facts) {
  std::string title;
  if (facts.number > 0) {
    title = "[" + std::to_string(facts.number) + (facts.count > 0 ? "/" + std::to_string(facts.count) : "") + "] ";
  }
  if (!facts.name.empty()) return title + facts.name;
  return title + (dialog.IsTransmit() ? "Sending a file" : "Receiving a file");
}

// The bytes, the percentage, and how it goes or how it went.
void DescribeFile(const TransferFacts& facts, const PaceMeter& meter, ProgressText& text) {
  const bool complete = facts.stage == Stage::Complete;
  if (facts.total > 0) {
    // The division rounds down, so 100 is not shown before the count reaches the total; a count
    // beyond the total stays at 100.
    text.percent = complete ? 100 : static_cast<int>(std::min<int64_t>(facts.done * 100 / facts.total, 100));
    text.bytes = complete ? GroupedNumber(facts.total) + " B"
                          : GroupedNumber(facts.done) + " of " + GroupedNumber(facts.total) + " B";
  } else {
    if (complete) text.percent = 100;
    text.bytes = GroupedNumber(facts.done) + " B";
  }
  text.job = JobPart(facts, meter.now());
  switch (facts.stage) {
    case Stage::Complete:
      // Over the whole transfer, its first block (and the wait for it) included.
      Add(text.state, Rate({facts.done, meter.elapsed_ms()}));
      Add(text.state, Duration(meter.elapsed_ms() / 1000));
      break;
    case Stage::Failed: text.state = "failed"; break;
    case Stage::Cancelled: text.state = "cancelled"; break;
    default:
      Add(text.state, Rate(meter.pace()));
      Add(text.state, TimeLeft(facts.done, facts.total, meter.pace()));
      if (facts.failed_tries > 0) Add(text.state, "retry " + std::to_string(facts.failed_tries));
      break;
  }
}

// The first `width` characters of UTF-8 `line`.
void Cut(std::string& line, size_t width) {
  size_t characters = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character and are not counted, so the cut always falls
    // before a character's first byte. "aéb" cut to 2 keeps three bytes.
    if ((static_cast<uint8_t>(line[i]) & 0xC0) == 0x80) continue;
    if (characters++ == width) {
      line.resize(i);
      return;
    }
  }
}

}  // namespace

void PaceMeter::Observe(const TransferFacts& facts, platform::Tick now) {
  if (facts.Ended()) return;  // the figures stay as the transfer left them
  last_at_ = now;
  const bool waiting = facts.stage == Stage::Calling || facts.stage == Stage::Waiting;
  // Going from calling to waiting starts the time again, while further observations of the same
  // stage leave its start alone.
  if (waiting && (!waiting_ || facts.stage != waited_for_)) waiting_since_ = now;
  waiting_ = waiting;
  waited_for_ = facts.stage;
  if (facts.stage != Stage::Moving) {
    moving_ = counting_ = false;
    return;
  }
  if (!moving_) {
    moving_ = true;
    started_at_ = now;
  }
  // The bytes present at the first sighting are the baseline and not part of the pace: 512 seen
  // first and 2,560 two seconds later count as 2,048 bytes in 2,000 ms.
  if (!counting_ && facts.done > 0) {
    counting_ = true;
    first_bytes_ = facts.done;
    first_at_ = now;
  }
  last_bytes_ = facts.done;
}

std::optional<platform::Tick> PaceMeter::NextWaitSecond() const {
  if (!waiting_) return std::nullopt;
  // Counted from the last observation: after 12,300 ms of waiting it is the moment 13,000 ms after
  // the wait began.
  return waiting_since_ + (waited_ms() / 1000 + 1) * 1000;
}

std::string GroupedNumber(int64_t value) {
  const std::string digits = std::to_string(value);
  std::string grouped;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes where a multiple of three digits is left, as before the 3 of 68314; the test
    // for the sign keeps -123 from becoming "-,123".
    if (i > 0 && digits[i - 1] != '-' && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

ProgressText DescribeProgress(const ProgressDialog& dialog, const PaceMeter& meter) {
  const TransferFacts& facts = dialog.Facts();
  ProgressText text;
  if (facts.stage == Stage::Calling) {
    text.title = "Calling the organiser on " + facts.where + " ...";
    text.waited = Waited(meter.waited_ms());
  } else if (facts.stage == Stage::Waiting) {
    text.title = "Waiting for the organiser on " + facts.where + " ...";
    text.waited = Waited(meter.waited_ms());
    text.state = "Start the transfer on the organiser.";
  } else if (!facts.file) {
    // An internal exchange leaves `percent` at -1, so its line has no percentage.
    text.title = dialog.Caption;
    if (facts.done > 0) text.bytes = GroupedNumber(facts.done) + " B";
  } else {
    text.title = FileTitle(dialog, facts);
    DescribeFile(facts, meter, text);
  }
  return text;
}

std::string ProgressText::Detail() const {
  std::string detail = waited;
  Add(detail, bytes);
  Add(detail, state);
  return detail;
}

std::string ProgressLine(const ProgressText& text, size_t width) {
  std::string line = text.title;
  Add(line, text.waited);
  Add(line, text.bytes);
  if (text.percent >= 0) Add(line, std::to_string(text.percent) + "%");
  Add(line, text.state);
  Add(line, text.job);
  if (width > 0) Cut(line, width);
  return line;
}

ProgressLinePrinter::ProgressLinePrinter(std::function<void(std::string_view)> write, bool in_place, int columns)
    : write_(std::move(write)),
      in_place_(in_place),
      // One column short of the width, so that the line never wraps and \r finds its start.
      width_(in_place && columns > 1 ? static_cast<size_t>(columns - 1) : 0) {}

void ProgressLinePrinter::Start(const ProgressDialog& dialog, platform::Tick now) {
  meter_ = PaceMeter{};
  ended_ = false;
  // With no last line or title to match, the update below draws at once, whatever the interval.
  last_line_.clear();
  last_title_.clear();
  Update(dialog, now);
}

void ProgressLinePrinter::Update(const ProgressDialog& dialog, platform::Tick now) {
  meter_.Observe(dialog.Facts(), now);
  if (dialog.Facts().Ended()) {
    if (!ended_) EndLine(dialog);
    return;
  }
  ended_ = false;  // a new pass of a wait after a transfer that ended
  if (!in_place_) return;
  const ProgressText text = DescribeProgress(dialog, meter_);
  const std::string line = ProgressLine(text, width_);
  // A new title shows at once; new figures at most every interval.
  if (line == last_line_ || (text.title == last_title_ && now - drawn_at_ < InPlaceIntervalMs)) return;
  drawn_at_ = now;
  last_line_ = line;
  last_title_ = text.title;
  // The escape sequence erases to the end of the line, or the tail of a longer earlier line would
  // stay behind.
  write_("\r" + line + "\x1b[K");
}

void ProgressLinePrinter::Finish(const ProgressDialog& dialog, platform::Tick now) {
  meter_.Observe(dialog.Facts(), now);
  if (!ended_) EndLine(dialog);
}

void ProgressLinePrinter::Note(std::string_view line) { write_(std::string(line) + "\n"); }

void ProgressLinePrinter::EndLine(const ProgressDialog& dialog) {
  ended_ = true;
  const TransferFacts& facts = dialog.Facts();
  // Only an ended file leaves a line behind. Anything else is erased if it was drawn in place, and
  // writes nothing into a file or a pipe.
  if (facts.file && facts.Ended()) {
    const std::string line = ProgressLine(DescribeProgress(dialog, meter_), width_);
    write_(in_place_ ? "\r" + line + "\x1b[K\n" : line + "\n");
  } else if (in_place_ && !last_line_.empty()) {
    write_("\r\x1b[K");
  }
  last_line_.clear();
  last_title_.clear();
}

}  // namespace tidelnk
