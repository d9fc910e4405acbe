#include "dialogs/progress_line.h"

#include <cstdio>

#include "dialogs/progress_dialogs.h"

namespace tidelnk {
namespace {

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

std::string TimeLeft(int64_t done, int64_t in_all, Pace pace) {
  if (pace.bytes <= 0 || pace.ms == 0 || in_all <= done) return {};
  const int64_t seconds = (in_all - done) * static_cast<int64_t>(pace.ms) / pace.bytes / 1000;
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld left", static_cast<long long>(seconds / 60),
                static_cast<long long>(seconds % 60));
  return text;
}

void Add(std::string& line, const std::string& part) {
  // Blank labels (a single space until a status is written) add nothing.
  if (part.find_first_not_of(' ') == std::string::npos) return;
  if (!line.empty()) line += "  ";
  line += part;
}

}  // namespace

std::string ProgressLine(const ProgressDialog& dialog, Pace pace, size_t width) {
  std::string line = dialog.Caption;
  const int64_t done = dialog.BytesDone();
  if (dialog.IsTransmit()) {
    const auto& tx = static_cast<const TTxProgress&>(dialog);
    // "Bytes Sent: " until the first block has gone.
    std::string sent = tx.BlockN.Caption.substr(0, tx.BlockN.Caption.find_last_not_of(' ') + 1);
    if (!sent.empty() && sent.back() == ':') sent += " 0";
    if (dialog.BytesInAll() > 0) sent += " of " + std::to_string(dialog.BytesInAll());
    Add(line, sent);
    Add(line, std::to_string(tx.PGauge.Percent()) + "%");
    Add(line, Rate(pace));
    Add(line, TimeLeft(done, dialog.BytesInAll(), pace));
    if (tx.Msg.Caption.find_first_not_of(' ') != std::string::npos) Add(line, "retry " + tx.Msg.Caption);
  } else {
    const auto& rx = static_cast<const TRXProgress&>(dialog);
    Add(line, rx.Label1.Caption);
    if (done > 0) {
      Add(line, std::to_string(done) + " bytes");
      Add(line, Rate(pace));
    }
  }
  if (width > 0 && line.size() > width) line.resize(width);
  return line;
}

ProgressLinePrinter::ProgressLinePrinter(std::function<void(std::string_view)> write, bool in_place, int columns)
    : write_(std::move(write)),
      in_place_(in_place),
      // One column short of the width, so that the line never wraps and \r finds its start.
      width_(in_place && columns > 1 ? static_cast<size_t>(columns - 1) : 0) {}

void ProgressLinePrinter::Start(const ProgressDialog& dialog, platform::Tick now) {
  counting_ = false;
  last_line_.clear();
  Draw(dialog, now);
}

void ProgressLinePrinter::Update(const ProgressDialog& dialog, platform::Tick now) {
  const uint32_t interval = in_place_ ? InPlaceIntervalMs : PlainIntervalMs;
  if (now - drawn_at_ >= interval) Draw(dialog, now);
}

void ProgressLinePrinter::Finish(const ProgressDialog& dialog, platform::Tick now) {
  Draw(dialog, now);
  if (in_place_) write_("\n");
}

void ProgressLinePrinter::Draw(const ProgressDialog& dialog, platform::Tick now) {
  drawn_at_ = now;
  const int64_t done = dialog.BytesDone();
  if (!counting_ && done > 0) {
    counting_ = true;
    first_bytes_ = done;
    first_at_ = now;
  }
  const Pace pace = counting_ ? Pace{done - first_bytes_, now - first_at_} : Pace{};
  const std::string line = ProgressLine(dialog, pace, width_);
  if (line == last_line_) return;
  last_line_ = line;
  write_(in_place_ ? "\r" + line + "\x1b[K" : line + "\n");
}

}  // namespace tidelnk
