// The device of an open port on Linux: a descriptor source on the event loop of the
// opening thread fills the input queue from the device and drains the output queue into
// it, through CommSys.  Modem lines come from a waiter thread (TIOCMIWAIT) or a poll, line
// errors and breaks from the kernel's counters, and EV_TXEMPTY once the kernel's own queue
// is empty too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/comm_port.h"
#include "platform/posix/comm_lines.h"
#include "platform/posix/comm_low_latency.h"
#include "platform/posix/comm_modem_waiter.h"

namespace tidelnk::platform {

class PosixPort final : public Port {
 public:
  // `fd` is the opened device (OpenDevice) with `line` on it at `rate`; the port closes it,
  // and gives its driver back the latency it had (`latency`).
  PosixPort(int16_t id, int fd, std::string canonical_path, const DCB& line, uint32_t rate, LatencyFlags latency)
      : Port(id, std::move(canonical_path), line, rate), fd_(fd), latency_(latency), lines_(fd) {}

 private:
  bool StartDevice() override;
  void StopDevice() override;
  void FlushOutput() override { Drain(); }
  void CloseDevice() override;
  int16_t ApplyLine(const DCB& dcb, uint32_t rate, bool& speed_changed) override;
  void InputStateChanged() override { UpdateFdEvents(); }
  void SendQueued(bool from_write) override { Drain(from_write); }
  size_t PollDevice(bool out_queue) override;
  void EventMaskChanged(uint16_t newly) override;
  void ReadWaiting() override { ReadDevice(); }
  void DeviceGone() override { txempty_waiting_ = false; }

  // The device's readiness, from the descriptor source.
  void OnReady(short revents);
  void ReadDevice();
  // `from_write`: called inside WriteComm, whose caller may clear the event word right
  // after it; an EV_TXEMPTY found here is then recorded at the next turn of the loop.
  void Drain(bool from_write = false);
  size_t KernelOutQueue();
  void UpdateFdEvents();

  // Modem lines and line-error counters, where the device has them.
  void PollModem();
  void PollCounters();
  // Modem events come from the waiter thread where the driver has TIOCMIWAIT, and line
  // errors and breaks with the bytes they come with and at each wake; the poll timer runs
  // only where no waiter can be had, in the first moments of a waiter (until a driver
  // without TIOCMIWAIT has refused it), or while an EV_TXEMPTY is due: an empty mask, and
  // lines that are still, cost nothing.
  bool LookAtModem() const { return lines_.HasModem() && (event_mask() & ModemEvents) != 0; }
  bool LookAtCounters() const { return lines_.HasCounters() && (event_mask() & CounterEvents) != 0; }
  bool PollingLines() const;
  // The modem lines, and the counters where their events are enabled.
  void LookAtLines();
  void UpdateWaiter();
  void StopWaiter();
  void OnWaiterWake();
  void UpdateLineTimer();
  void OnLineTimer();

  int fd_;
  LatencyFlags latency_;
  EventLoop::SourceId fd_source_ = 0;
  EventLoop::SourceId line_timer_ = 0;
  EventLoop::SourceId waiter_source_ = 0;
  short fd_events_ = 0;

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
