// When a port hands on bytes that are not yet whole, and when it reads its
// device again while a packet is still arriving.  Bytes that do not form a
// whole reply are handed on once the line has been quiet for the quiet time.
// While the port's owner knows that a packet has bytes still to come, the port
// does not look at its device until the line can have brought the next few of
// them, as a UART's receive FIFO batches them: a paced line then wakes its
// reader every few bytes instead of at every one, and the packet's last bytes
// are read as they come.  A line that brings less than
// half of what a pause waited for is slower than its rate: its bytes are then
// read as they come, and handed on after each quiet time, until a whole reply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/event_loop.h"

namespace tidelnk::platform {

class ReceiveTiming {
 public:
  // `quiet`: the line has been quiet for the quiet time with bytes waiting.  `resume`: the
  // pause in reading is over.
  ReceiveTiming(std::function<void()> quiet, std::function<void()> resume)
      : on_quiet_(std::move(quiet)), on_resume_(std::move(resume)) {}
  ~ReceiveTiming() { Stop(); }
  ReceiveTiming(const ReceiveTiming&) = delete;
  ReceiveTiming& operator=(const ReceiveTiming&) = delete;

  // The line's quiet time and the time one byte takes on it.
  void SetLine(uint32_t quiet_ms, uint32_t byte_us);
  uint32_t quiet_ms() const { return quiet_ms_; }
  // The bytes a pause in reading waits for at most: by default 8, a 16550's usual receive
  // FIFO trigger.  A port whose every read costs more (a round trip through the system's
  // I/O manager, as on Windows) waits for more of them at a time.
  void SetBatch(size_t bytes) { batch_ = bytes; }
  // Timers on `loop` from now on; Stop cancels them.
  void Start(EventLoop& loop) { loop_ = &loop; }
  void Stop();

  // `count` bytes were read at `now`: the quiet time counts from them.
  void BytesRead(Tick now, size_t count);
  // A whole reply was handed on: the next packet may be read in pauses again.
  void WholeReply() { slow_ = false; }
  // Bytes wait that are not whole: `quiet` runs once the line has been quiet for the quiet
  // time, counted from the latest bytes (and from the end of a pause in reading).
  void AwaitQuiet();
  // A packet has `to_come` bytes at least still to come: the device is not read again until
  // the line can have brought some of them, never its last two.  Nothing for fewer than four.
  void PauseReading(size_t to_come);
  bool reading_paused() const { return resume_timer_ != 0; }

 private:
  void OnQuiet();
  void OnResume();
  Tick Now() const { return loop_->Now(); }

  std::function<void()> on_quiet_;
  std::function<void()> on_resume_;
  EventLoop* loop_ = nullptr;
  uint32_t quiet_ms_ = 2;
  uint32_t byte_us_ = 0;
  Tick last_rx_ = 0;
  EventLoop::SourceId quiet_timer_ = 0;
  EventLoop::SourceId resume_timer_ = 0;
  size_t batch_ = 8;
  size_t awaited_ = 0;          // the bytes the last pause waited for
  bool resuming_ = false;       // the read at the end of a pause is under way
  bool read_on_resume_ = false; // and it brought bytes
  bool slow_ = false;           // the line brings less than its rate: no pauses
};

}  // namespace tidelnk::platform
