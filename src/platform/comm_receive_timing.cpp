#include "platform/comm_receive_timing.h"

#include <algorithm>

namespace tidelnk::platform {
namespace {

// The last bytes of a packet a pause never waits for: they are read as they come, since a
// timer can wake a millisecond late, and a late last byte delays the reply.
constexpr size_t LastBytesRead = 2;

}  // namespace

void ReceiveTiming::SetLine(uint32_t quiet_ms, uint32_t byte_us) {
  quiet_ms_ = quiet_ms;
  byte_us_ = byte_us;
}

void ReceiveTiming::Stop() {
  if (loop_ == nullptr) return;
  if (quiet_timer_ != 0) loop_->CancelTimer(quiet_timer_);
  if (resume_timer_ != 0) loop_->CancelTimer(resume_timer_);
  quiet_timer_ = resume_timer_ = 0;
  loop_ = nullptr;
}

void ReceiveTiming::BytesRead(Tick now, size_t count) {
  last_rx_ = now;
  if (resuming_) {
    read_on_resume_ = true;
    slow_ = count * 2 < awaited_;
  }
  // A steady stream wakes nobody for the quiet time: its timer moves with the bytes.
  if (quiet_timer_ != 0) loop_->MoveTimer(quiet_timer_, last_rx_ + quiet_ms_);
}

void ReceiveTiming::AwaitQuiet() {
  if (loop_ == nullptr || quiet_timer_ != 0) return;
  quiet_timer_ = loop_->AddTimer(last_rx_ + quiet_ms_, [this] { OnQuiet(); });
}

void ReceiveTiming::PauseReading(size_t to_come) {
  if (loop_ == nullptr || resume_timer_ != 0 || slow_ || to_come < LastBytesRead + 2 || byte_us_ == 0) return;
  awaited_ = std::min(to_come - LastBytesRead, batch_);
  // Rounded down to the tick: the device is read again no later than the bytes can come.
  const auto pause_ms = static_cast<uint32_t>(awaited_ * byte_us_ / 1000);
  if (pause_ms == 0) return;
  resume_timer_ = loop_->AddTimer(Now() + pause_ms, [this] { OnResume(); });
}

void ReceiveTiming::OnQuiet() {
  quiet_timer_ = 0;
  // Unread bytes may be on their way: the quiet time counts again from the end of the pause.
  if (reading_paused()) return;
  if (static_cast<int32_t>(Now() - last_rx_) < static_cast<int32_t>(quiet_ms_)) {
    AwaitQuiet();  // more bytes came meanwhile
    return;
  }
  on_quiet_();
}

void ReceiveTiming::OnResume() {
  resume_timer_ = 0;
  resuming_ = true;
  read_on_resume_ = false;
  on_resume_();
  resuming_ = false;
  if (!read_on_resume_) slow_ = true;  // nothing came in a whole pause
}

}  // namespace tidelnk::platform
