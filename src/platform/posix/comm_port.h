// One open port of the comm driver: its user-space input and output queues, its
// error word, event mask and event word, and the notifications it posts to its
// owner's target.  A descriptor source on the event loop of the opening thread
// fills the input queue from the device and drains the output queue into it.
// The entry points of comm.h hand each call to the port it names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/byte_queue.h"
#include "platform/comm.h"
#include "platform/posix/comm_line_settings.h"
#include "platform/posix/comm_lines.h"
#include "platform/posix/comm_low_latency.h"
#include "platform/posix/comm_modem_waiter.h"
#include "platform/comm_receive_timing.h"
#include "platform/event_loop.h"

namespace tidelnk::platform {

class Port;

// The driver's own hidden window: notifications pass through it on their way to the
// caller's target, so that the driver knows when one has been handled.
class Notifier final : public MessageTarget {
 public:
  explicit Notifier(Port& port) : port_(port) {}
  int32_t WindowProc(uint16_t message, uint16_t wparam, uint32_t lparam) override;

 private:
  Port& port_;
};

// Always held by a shared_ptr: its sources and its notifications reach it through weak
// references, so that a port closed meanwhile is simply not there any more.
class Port : public std::enable_shared_from_this<Port> {
 public:
  // `fd` is the opened device (OpenDevice) with `line` on it at `rate`; the port closes it,
  // and gives its driver back the latency it had (`latency`).
  Port(int16_t id, int fd, std::string canonical_path, const DCB& line, uint32_t rate, LatencyFlags latency)
      : id_(id),
        fd_(fd),
        path_(std::move(canonical_path)),
        notifier_(*this),
        dcb_(line),
        rate_(rate),
        latency_(latency),
        timing_([this] { OnQuiet(); }, [this] { OnResume(); }),
        lines_(fd) {
    dcb_.Id = id;
    timing_.SetLine(QuietTimeMs(line, rate), ByteTimeUs(line, rate));
  }
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;

  int16_t id() const { return id_; }
  const std::string& path() const { return path_; }
  EventLoop* loop() const { return loop_; }

  // Makes the queues; false when there is no memory for them.
  bool Allocate(uint16_t in_size, uint16_t out_size);
  // Starts watching the device on `loop`; false when the loop refuses its descriptor.
  [[nodiscard]] bool Start(EventLoop& loop);
  // Stops every source of this port on its loop (the loop may be going away).
  void Detach();
  // Sends what it can of the output queue, stops and closes the device.  0.
  int16_t Close();

  // GetCommState, SetCommState and GetCommQuietTime.
  void GetState(DCB& dcb) const;
  int16_t SetState(const DCB& dcb);
  uint32_t quiet_ms() const { return timing_.quiet_ms(); }

  // ReadComm, WriteComm and GetCommError.
  int16_t ReadQueue(uint8_t* buffer, int16_t count);
  int16_t WriteQueue(const uint8_t* buffer, int16_t count);
  int16_t TakeError(COMSTAT* stat);

  // GetCommEventMask, SetCommEventMask and EnableCommNotification.
  uint16_t TakeEvents(uint16_t clear_mask);
  void SetEventMask(uint16_t mask);
  void EnableNotification(MessageTarget* target, int16_t rx_full, int16_t tx_low);
  void SetWholeInputTest(WholeInputTest whole) { whole_ = std::move(whole); }

  // A notification that has come back through the Notifier: on to the owner's target.
  int32_t Deliver(uint16_t code);

 private:
  void StopSources();
  Tick Now() const { return loop_ != nullptr ? loop_->Now() : 0; }

  // The device's readiness, from the descriptor source.
  void OnReady(short revents);
  void ReadDevice();
  // `from_write`: called inside WriteComm, whose caller may clear the event word right
  // after it; an EV_TXEMPTY found here is then recorded at the next turn of the loop.
  void Drain(bool from_write = false);
  size_t KernelOutQueue();
  void UpdateFdEvents();
  // The device has gone: stop watching it, so that nothing spins on its hang-up.
  // The device has gone (`error` the errno that showed it): no more reads or writes.
  void Vanish(int error);

  void Post(uint16_t code, bool& posted);
  void PostReceive() { Post(CN_RECEIVE, rx_posted_); }
  // New bytes: notify at the threshold (or a full queue) or when they are whole, else once
  // the line has been quiet for the quiet time.
  void ReceiveArrived();
  // What the owner makes of the queued bytes (nothing known without its test).
  QueuedInput ExamineInput();
  void OnQuiet();
  // A pause in reading is over: the device is read, and what waits meanwhile is handed on
  // after the quiet time.
  void OnResume();
  // Adds the enabled ones of `events` to the event word; CN_EVENT when one is new.
  void Record(uint16_t events);

  // Modem lines and line-error counters, where the device has them.
  void PollModem();
  void PollCounters();
  // Modem events come from the waiter thread where the driver has TIOCMIWAIT, and line
  // errors and breaks with the bytes they come with and at each wake; the poll timer runs
  // only where no waiter can be had, in the first moments of a waiter (until a driver
  // without TIOCMIWAIT has refused it), or while an EV_TXEMPTY is due: an empty mask, and
  // lines that are still, cost nothing.
  bool LookAtModem() const { return lines_.HasModem() && (event_mask_ & ModemEvents) != 0; }
  bool LookAtCounters() const { return lines_.HasCounters() && (event_mask_ & CounterEvents) != 0; }
  bool PollingLines() const;
  // The modem lines, and the counters where their events are enabled.
  void LookAtLines();
  void UpdateWaiter();
  void StopWaiter();
  void OnWaiterWake();
  void UpdateLineTimer();
  void OnLineTimer();

  int16_t id_;
  int fd_;
  std::string path_;
  Notifier notifier_;
  EventLoop* loop_ = nullptr;
  EventLoop::SourceId fd_source_ = 0;
  EventLoop::SourceId line_timer_ = 0;
  EventLoop::SourceId waiter_source_ = 0;
  short fd_events_ = 0;
  bool open_ = true;
  bool vanished_ = false;

  ByteQueue in_;
  ByteQueue out_;
  uint64_t taken_ = 0;  // bytes handed to ReadComm so far

  DCB dcb_;
  uint32_t rate_;
  LatencyFlags latency_;
  WholeInputTest whole_;
  std::vector<uint8_t> peeked_;  // the input queue as whole_ last saw it
  ReceiveTiming timing_;

  uint16_t event_mask_ = 0;
  uint16_t event_word_ = 0;
  uint16_t error_word_ = 0;

  MessageTarget* target_ = nullptr;
  int16_t rx_full_ = 0;
  int16_t tx_low_ = 0;
  bool rx_posted_ = false;
  bool tx_posted_ = false;
  bool ev_posted_ = false;

  bool has_outq_ = true;
  bool txempty_waiting_ = false;
  LineWatch lines_;
  std::unique_ptr<ModemWaiter> waiter_;
  Tick waiter_started_ = 0;
  // The driver has no TIOCMIWAIT, no thread can be had, or a waiter could not be stopped.
  bool waiter_unavailable_ = false;
  bool waiter_left_ = false;  // a waiter goes on alone, holding the device open
};

}  // namespace tidelnk::platform
