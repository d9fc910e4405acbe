// The device of an open port on Linux: reads, writes, modem lines and line errors, through
// CommSys.
#include "platform/posix/comm_port_posix.h"

#include <sys/file.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <span>

#include "platform/posix/comm_device.h"
#include "platform/posix/comm_line_settings.h"
#include "platform/posix/comm_sys.h"
#include "platform/retry.h"

namespace tidelnk::platform {
namespace {

// How often modem lines are looked at while their events are enabled, where no waiter
// wakes the loop at their changes.
constexpr uint32_t LinePollMs = 5;
// How long the lines are also polled after a waiter starts: a driver without TIOCMIWAIT
// has refused it by then, so the lines are looked at from the start without the open
// waiting for the answer.  (Nothing is lost either way: a look finds every change since
// the events were enabled.)
constexpr uint32_t WaiterAnswerMs = 20;

}  // namespace

bool PosixPort::StartDevice() {
  lines_.Probe();
  std::weak_ptr<Port> weak = weak_from_this();
  fd_events_ = SourceReadable;
  // A hang-up ends this source in the loop, and OnReady marks the port vanished with it.
  fd_source_ = loop()->AddSource(fd_, fd_events_, [weak](short revents) {
    if (auto port = weak.lock()) static_cast<PosixPort&>(*port).OnReady(revents);
  });
  return fd_source_ != 0;
}

void PosixPort::StopDevice() {
  StopWaiter();
  if (loop() == nullptr) return;
  if (fd_source_ != 0) loop()->RemoveSource(fd_source_);
  if (line_timer_ != 0) loop()->CancelTimer(line_timer_);
  fd_source_ = line_timer_ = 0;
}

void PosixPort::CloseDevice() {
  if (!vanished()) RestoreLatency(CurrentCommSys(), fd_, latency_);
  // A waiter that goes on alone keeps the device open, and with it the lock, which would
  // refuse the next open of the device: the lock goes now.
  if (waiter_left_) (void)RetryInterrupted([&] { return CurrentCommSys().Flock(fd_, LOCK_UN); });
  platform::CloseDevice(fd_);
  fd_ = -1;
}

int16_t PosixPort::ApplyLine(const DCB& dcb, uint32_t rate, bool& speed_changed) {
  const AppliedLineSettings applied = ApplyLineSettings(CurrentCommSys(), fd_, dcb, rate, rate != this->rate());
  speed_changed = applied.speed_changed;
  return applied.result;
}

size_t PosixPort::PollDevice(bool out_queue) {
  PollCounters();
  return out_queue ? KernelOutQueue() : 0;
}

void PosixPort::EventMaskChanged(uint16_t newly) {
  // Changes count from the moment they are enabled, not from the open.
  if ((newly & ModemEvents) != 0) lines_.ResetModem();
  if ((newly & CounterEvents) != 0) lines_.ResetCounters();
  UpdateWaiter();
  UpdateLineTimer();
}

void PosixPort::OnReady(short revents) {
  if ((revents & SourceReadable) != 0) ReadDevice();
  if (!vanished() && (revents & SourceWritable) != 0) Drain();
  if (!vanished() && (revents & (SourceHangUp | SourceError | SourceInvalid)) != 0) {
    ReadDevice();  // what the device delivered before it went
    Vanish(EIO);
  }
}

void PosixPort::ReadDevice() {
  CommSys& sys = CurrentCommSys();
  size_t got = 0;
  while (!vanished() && in_.Free() > 0) {
    const std::span<uint8_t> run = InputRoom();
    const ptrdiff_t n = RetryInterrupted([&] { return sys.Read(fd_, run.data(), run.size()); });
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      Vanish(errno);  // EIO, ENODEV, ENXIO: the device has gone
      break;
    }
    if (n == 0) break;  // nothing more now (raw mode with VMIN 0 reads 0 when empty)
    CommitInput(static_cast<size_t>(n));
    got += static_cast<size_t>(n);
    if (static_cast<size_t>(n) < run.size()) break;
  }
  // Breaks and line errors come with bytes (a break reads as a zero byte): the counters
  // are looked at as they arrive, rather than polled.
  if (got > 0 && (event_mask() & CounterEvents) != 0) PollCounters();
  InputArrived(got);
  UpdateFdEvents();
}

void PosixPort::Drain(bool from_write) {
  CommSys& sys = CurrentCommSys();
  const size_t before = out_.Count();
  while (out_.Count() > 0) {
    const auto run = out_.QueuedRun();
    const ptrdiff_t n = RetryInterrupted([&] { return sys.Write(fd_, run.data(), run.size()); });
    if (n > 0) {
      out_.Consume(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      Vanish(errno);
      return;
    }
    break;  // the device takes no more now; POLLOUT says when it does
  }
  UpdateFdEvents();
  OutputTaken(before);
  if (before > 0 && out_.Count() == 0 && (event_mask() & EV_TXEMPTY) != 0) {
    if (!from_write && KernelOutQueue() == 0) {
      Record(EV_TXEMPTY);
    } else {
      txempty_waiting_ = true;
      UpdateLineTimer();
    }
  }
}

size_t PosixPort::KernelOutQueue() {
  if (!has_outq_ || vanished()) return 0;
  int queued = 0;
  if (RetryInterrupted([&] { return CurrentCommSys().Ioctl(fd_, TIOCOUTQ, &queued); }) < 0) {
    if (errno == ENOTTY || errno == EINVAL) has_outq_ = false;
    return 0;
  }
  return queued > 0 ? static_cast<size_t>(queued) : 0;
}

void PosixPort::UpdateFdEvents() {
  if (loop() == nullptr || fd_source_ == 0) return;
  // While reading is paused the device is not looked at for bytes (a hang-up still is).
  const bool read = in_.Free() > 0 && !reading_paused();
  const short events = static_cast<short>((read ? SourceReadable : 0) | (out_.Count() > 0 ? SourceWritable : 0));
  if (events != fd_events_) {
    fd_events_ = events;
    loop()->SetSourceEvents(fd_source_, events);
  }
}

void PosixPort::PollModem() {
  if (!lines_.HasModem() || vanished() || (event_mask() & ModemEvents) == 0) return;
  const LineWatch::ModemChange change = lines_.PollModem();
  event_word_ &= static_cast<uint16_t>(~change.states_off);
  Record(change.events);
}

void PosixPort::PollCounters() {
  if (!lines_.HasCounters() || vanished()) return;
  const LineWatch::CounterChange change = lines_.PollCounters();
  error_word_ |= static_cast<uint16_t>(change.errors);
  Record(change.events);
}

bool PosixPort::PollingLines() const {
  const bool unproven = waiter_ && Now() - waiter_started_ < WaiterAnswerMs;
  return (waiter_unavailable_ || unproven) && (LookAtModem() || LookAtCounters());
}

void PosixPort::LookAtLines() {
  PollModem();
  if ((event_mask() & CounterEvents) != 0) PollCounters();
}

void PosixPort::UpdateWaiter() {
  const bool wanted = !vanished() && loop() != nullptr && (LookAtModem() || LookAtCounters());
  if (!wanted) {
    StopWaiter();
    return;
  }
  if (waiter_ || waiter_unavailable_) return;
  auto waiter = std::make_unique<ModemWaiter>();
  if (!waiter->Start(fd_, WatchedLines)) {
    waiter_unavailable_ = true;
    return;
  }
  std::weak_ptr<Port> weak = weak_from_this();
  waiter_source_ = loop()->AddSource(waiter->wake_fd(), SourceReadable, [weak](short) {
    if (auto port = weak.lock()) static_cast<PosixPort&>(*port).OnWaiterWake();
  });
  if (waiter_source_ == 0) {
    waiter_unavailable_ = true;
    return;  // the waiter stops as it goes
  }
  waiter_ = std::move(waiter);
  waiter_started_ = Now();
}

void PosixPort::StopWaiter() {
  if (waiter_source_ != 0 && loop() != nullptr) loop()->RemoveSource(waiter_source_);
  waiter_source_ = 0;
  if (!waiter_) return;
  if (waiter_->Stop() == ModemWaiter::Stopped::Left) {
    // Its signal cannot reach it: the lines are polled from now on.
    waiter_left_ = true;
    waiter_unavailable_ = true;
  } else if (waiter_->Refused()) {
    waiter_unavailable_ = true;
  }
  waiter_.reset();
}

void PosixPort::OnWaiterWake() {
  if (!waiter_) return;
  switch (waiter_->Take()) {
    case ModemWaiter::Report::Nothing: return;
    case ModemWaiter::Report::Changed:
      LookAtLines();
      return;
    case ModemWaiter::Report::Unsupported:
    case ModemWaiter::Report::Ended:
      // The lines are polled from now on (a device that has gone shows as such itself).
      StopWaiter();
      waiter_unavailable_ = true;
      LookAtLines();
      UpdateLineTimer();
      return;
  }
}

void PosixPort::UpdateLineTimer() {
  const bool needed = !vanished() && (PollingLines() || (txempty_waiting_ && (event_mask() & EV_TXEMPTY) != 0));
  if (loop() == nullptr) return;
  if (needed && line_timer_ == 0) {
    std::weak_ptr<Port> weak = weak_from_this();
    line_timer_ = loop()->AddTimer(Now() + LinePollMs, [weak] {
      if (auto port = weak.lock()) static_cast<PosixPort&>(*port).OnLineTimer();
    });
  } else if (!needed && line_timer_ != 0) {
    loop()->CancelTimer(line_timer_);
    line_timer_ = 0;
  }
}

void PosixPort::OnLineTimer() {
  line_timer_ = 0;
  OnWaiterWake();  // a refusal that has not reached the loop yet falls back to polling now
  if (PollingLines()) LookAtLines();
  if (txempty_waiting_ && out_.Count() == 0 && KernelOutQueue() == 0) {
    txempty_waiting_ = false;
    Record(EV_TXEMPTY);
  }
  UpdateLineTimer();
}

}  // namespace tidelnk::platform
