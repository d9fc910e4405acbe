// An open port of the comm driver: its queues, words and notifications, through CommSys.
#include "platform/posix/comm_port.h"

#include <sys/file.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <optional>
#include <span>

#include "platform/posix/comm_device.h"
#include "platform/comm_failure.h"
#include "platform/posix/comm_sys.h"
#include "platform/retry.h"
#include "platform/secret_traffic.h"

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

bool Port::Allocate(uint16_t in_size, uint16_t out_size) {
  try {
    in_.Allocate(in_size);
    out_.Allocate(out_size);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool Port::Start(EventLoop& loop) {
  loop_ = &loop;
  timing_.Start(loop);
  lines_.Probe();
  std::weak_ptr<Port> weak = weak_from_this();
  fd_events_ = SourceReadable;
  // A hang-up ends this source in the loop, and OnReady marks the port vanished with it.
  fd_source_ = loop.AddSource(fd_, fd_events_, [weak](short revents) {
    if (auto port = weak.lock()) port->OnReady(revents);
  });
  return fd_source_ != 0;
}

void Port::Detach() {
  StopSources();
  loop_ = nullptr;
}

int16_t Port::Close() {
  target_ = nullptr;  // nothing more is posted
  if (!vanished_) Drain();  // one last try at what is still queued
  StopSources();
  loop_ = nullptr;
  open_ = false;
  if (!vanished_) RestoreLatency(CurrentCommSys(), fd_, latency_);
  // A waiter that goes on alone keeps the device open, and with it the lock, which would
  // refuse the next open of the device: the lock goes now.
  if (waiter_left_) (void)RetryInterrupted([&] { return CurrentCommSys().Flock(fd_, LOCK_UN); });
  CloseDevice(fd_);
  fd_ = -1;
  return 0;
}

void Port::GetState(DCB& dcb) const {
  dcb = dcb_;
  dcb.Id = id_;
}

int16_t Port::SetState(const DCB& dcb) {
  if (const int16_t invalid = CheckLineSettings(dcb); invalid != 0) return invalid;
  if (vanished_) return IE_HARDWARE;
  const uint32_t rate = *RateOf(dcb.BaudRate);
  const AppliedLineSettings applied = ApplyLineSettings(CurrentCommSys(), fd_, dcb, rate, rate != rate_);
  // The state says what the line has: a new speed even when the rest failed.
  if (applied.speed_changed) {
    rate_ = rate;
    dcb_.BaudRate = dcb.BaudRate;
  }
  if (applied.result == 0) {
    dcb_ = dcb;
    dcb_.Id = id_;
  }
  timing_.SetLine(QuietTimeMs(dcb_, rate_), ByteTimeUs(dcb_, rate_));
  return applied.result;
}

int16_t Port::ReadQueue(uint8_t* buffer, int16_t count) {
  const bool error = error_word_ != 0 || vanished_;
  if (buffer == nullptr || count <= 0) return 0;
  const auto n = static_cast<int16_t>(in_.Take(buffer, static_cast<size_t>(count)));
  if (n > 0) {
    taken_ += static_cast<uint64_t>(n);
    UpdateFdEvents();
    // Bytes left behind notify again, also when the caller read outside a notification.
    if (in_.Count() > 0) ReceiveArrived();
  }
  return error ? static_cast<int16_t>(-n) : n;
}

int16_t Port::WriteQueue(const uint8_t* buffer, int16_t count) {
  if (buffer == nullptr || count <= 0) return 0;
  if (vanished_) return WriteRefused;
  const size_t taken = out_.Put(buffer, static_cast<size_t>(count));
  // A secret is wiped from the queue as it is sent (or dropped).
  if (SecretTrafficActive()) out_.MarkSecret();
  if (taken < static_cast<size_t>(count)) error_word_ |= CE_TXFULL;
  // Start sending at once, as a driver does, rather than at the next turn of the loop.
  Drain(/*from_write=*/true);
  if (vanished_ || taken < static_cast<size_t>(count)) {
    return taken == 0 ? WriteRefused : static_cast<int16_t>(-static_cast<int16_t>(taken));
  }
  return static_cast<int16_t>(taken);
}

int16_t Port::TakeError(COMSTAT* stat) {
  PollCounters();
  if (stat != nullptr) {
    stat->status = 0;
    stat->cbInQue = static_cast<uint16_t>(std::min<size_t>(in_.Count(), UINT16_MAX));
    stat->cbOutQue = static_cast<uint16_t>(std::min<size_t>(out_.Count() + KernelOutQueue(), UINT16_MAX));
  }
  const int16_t error = static_cast<int16_t>(error_word_ | (vanished_ ? CE_IOE : 0));
  error_word_ = 0;
  return error;
}

uint16_t Port::TakeEvents(uint16_t clear_mask) {
  const uint16_t word = event_word_;
  event_word_ &= static_cast<uint16_t>(~clear_mask);
  return word;
}

void Port::SetEventMask(uint16_t mask) {
  const uint16_t newly = mask & ~event_mask_;
  event_mask_ = mask;
  // Changes count from the moment they are enabled, not from the open.
  if ((newly & ModemEvents) != 0) lines_.ResetModem();
  if ((newly & CounterEvents) != 0) lines_.ResetCounters();
  UpdateWaiter();
  UpdateLineTimer();
}

void Port::EnableNotification(MessageTarget* target, int16_t rx_full, int16_t tx_low) {
  target_ = target;
  rx_full_ = rx_full;
  tx_low_ = tx_low;
  if (target_ != nullptr && in_.Count() > 0) ReceiveArrived();
}

int32_t Port::Deliver(uint16_t code) {
  // Handlers may close the port; it stays alive until this returns.
  const std::shared_ptr<Port> keep = shared_from_this();
  switch (code) {
    case CN_RECEIVE: {
      rx_posted_ = false;
      // Every receive notification that reaches the caller finds bytes waiting.
      if (!open_ || target_ == nullptr || in_.Count() == 0) return 0;
      const uint64_t before = taken_;
      target_->WindowProc(WM_COMMNOTIFY, static_cast<uint16_t>(id_), CN_RECEIVE);
      // What the handler left behind comes again at once, if it took something
      // (a handler that takes nothing would otherwise be called for ever).
      if (open_ && in_.Count() > 0 && taken_ != before) PostReceive();
      return 0;
    }
    case CN_TRANSMIT:
      tx_posted_ = false;
      break;
    case CN_EVENT:
      ev_posted_ = false;
      break;
    default:
      return 0;
  }
  if (open_ && target_ != nullptr) target_->WindowProc(WM_COMMNOTIFY, static_cast<uint16_t>(id_), code);
  return 0;
}

void Port::StopSources() {
  StopWaiter();
  if (loop_ == nullptr) return;
  if (fd_source_ != 0) loop_->RemoveSource(fd_source_);
  timing_.Stop();
  if (line_timer_ != 0) loop_->CancelTimer(line_timer_);
  fd_source_ = line_timer_ = 0;
}

void Port::OnReady(short revents) {
  if ((revents & SourceReadable) != 0) ReadDevice();
  if (!vanished_ && (revents & SourceWritable) != 0) Drain();
  if (!vanished_ && (revents & (SourceHangUp | SourceError | SourceInvalid)) != 0) {
    ReadDevice();  // what the device delivered before it went
    Vanish(EIO);
  }
}

void Port::ReadDevice() {
  CommSys& sys = CurrentCommSys();
  size_t got = 0;
  uint16_t events = 0;
  while (!vanished_ && in_.Free() > 0) {
    const std::span<uint8_t> run = in_.FreeRun();
    const ptrdiff_t n = RetryInterrupted([&] { return sys.Read(fd_, run.data(), run.size()); });
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      Vanish(errno);  // EIO, ENODEV, ENXIO: the device has gone
      break;
    }
    if (n == 0) break;  // nothing more now (raw mode with VMIN 0 reads 0 when empty)
    events |= EV_RXCHAR;
    const auto bytes = run.first(static_cast<size_t>(n));
    if (std::find(bytes.begin(), bytes.end(), static_cast<uint8_t>(dcb_.EvtChar)) != bytes.end()) {
      events |= EV_RXFLAG;
    }
    in_.Commit(static_cast<size_t>(n));
    got += static_cast<size_t>(n);
    if (static_cast<size_t>(n) < run.size()) break;
  }
  if (got > 0) {
    timing_.BytesRead(Now(), got);
    Record(events);
    // Breaks and line errors come with bytes (a break reads as a zero byte): the counters
    // are looked at as they arrive, rather than polled.
    if ((event_mask_ & CounterEvents) != 0) PollCounters();
    ReceiveArrived();
  }
  UpdateFdEvents();
}

void Port::Drain(bool from_write) {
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
  const size_t after = out_.Count();
  if (tx_low_ > 0 && before >= static_cast<size_t>(tx_low_) && after < static_cast<size_t>(tx_low_)) {
    Post(CN_TRANSMIT, tx_posted_);
  }
  if (before > 0 && after == 0 && (event_mask_ & EV_TXEMPTY) != 0) {
    if (!from_write && KernelOutQueue() == 0) {
      Record(EV_TXEMPTY);
    } else {
      txempty_waiting_ = true;
      UpdateLineTimer();
    }
  }
}

size_t Port::KernelOutQueue() {
  if (!has_outq_ || vanished_) return 0;
  int queued = 0;
  if (RetryInterrupted([&] { return CurrentCommSys().Ioctl(fd_, TIOCOUTQ, &queued); }) < 0) {
    if (errno == ENOTTY || errno == EINVAL) has_outq_ = false;
    return 0;
  }
  return queued > 0 ? static_cast<size_t>(queued) : 0;
}

void Port::UpdateFdEvents() {
  if (loop_ == nullptr || fd_source_ == 0) return;
  // While reading is paused the device is not looked at for bytes (a hang-up still is).
  const bool read = in_.Free() > 0 && !timing_.reading_paused();
  const short events = static_cast<short>((read ? SourceReadable : 0) | (out_.Count() > 0 ? SourceWritable : 0));
  if (events != fd_events_) {
    fd_events_ = events;
    loop_->SetSourceEvents(fd_source_, events);
  }
}

void Port::Vanish(int error) {
  if (vanished_) return;
  vanished_ = true;
  RecordCommFailure("use", path_, error);
  error_word_ |= CE_IOE;
  out_.Clear();
  txempty_waiting_ = false;
  StopSources();
  // Bytes that came before the end are still delivered; no more can follow them.
  if (in_.Count() > 0) PostReceive();
  // Whatever the event mask, so that the owner learns of it while it waits.
  Post(CN_EVENT, ev_posted_);
}

void Port::Post(uint16_t code, bool& posted) {
  if (target_ == nullptr || posted || loop_ == nullptr) return;
  posted = true;
  loop_->PostMessage(&notifier_, WM_COMMNOTIFY, static_cast<uint16_t>(id_), code);
}

void Port::ReceiveArrived() {
  if (target_ == nullptr || rx_posted_) return;
  const bool threshold = (rx_full_ == 0 && in_.Count() > 0) ||
                         (rx_full_ > 0 && in_.Count() >= static_cast<size_t>(rx_full_));
  if (threshold || in_.Free() == 0) return PostReceive();
  const QueuedInput queued = ExamineInput();
  if (queued.whole) {
    timing_.WholeReply();
    return PostReceive();
  }
  timing_.AwaitQuiet();
  timing_.PauseReading(queued.to_come);
  UpdateFdEvents();
}

QueuedInput Port::ExamineInput() {
  if (!whole_) return {};
  peeked_.resize(in_.Count());
  in_.Peek(peeked_.data(), peeked_.size());
  return whole_(peeked_);
}

void Port::OnQuiet() {
  if (target_ == nullptr || rx_posted_ || in_.Count() == 0) return;
  PostReceive();
}

void Port::OnResume() {
  if (vanished_ || fd_ < 0) return;
  ReadDevice();
  // Nothing came during the pause: what waits has been quiet long enough.
  if (in_.Count() > 0) timing_.AwaitQuiet();
}

void Port::Record(uint16_t events) {
  events &= event_mask_;
  const uint16_t fresh = events & ~event_word_;
  event_word_ |= events;
  if (fresh != 0) Post(CN_EVENT, ev_posted_);
}

void Port::PollModem() {
  if (!lines_.HasModem() || vanished_ || (event_mask_ & ModemEvents) == 0) return;
  const LineWatch::ModemChange change = lines_.PollModem();
  event_word_ &= static_cast<uint16_t>(~change.states_off);
  Record(change.events);
}

void Port::PollCounters() {
  if (!lines_.HasCounters() || vanished_) return;
  const LineWatch::CounterChange change = lines_.PollCounters();
  error_word_ |= static_cast<uint16_t>(change.errors);
  Record(change.events);
}

bool Port::PollingLines() const {
  const bool unproven = waiter_ && Now() - waiter_started_ < WaiterAnswerMs;
  return (waiter_unavailable_ || unproven) && (LookAtModem() || LookAtCounters());
}

void Port::LookAtLines() {
  PollModem();
  if ((event_mask_ & CounterEvents) != 0) PollCounters();
}

void Port::UpdateWaiter() {
  const bool wanted = !vanished_ && loop_ != nullptr && (LookAtModem() || LookAtCounters());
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
  waiter_source_ = loop_->AddSource(waiter->wake_fd(), SourceReadable, [weak](short) {
    if (auto port = weak.lock()) port->OnWaiterWake();
  });
  if (waiter_source_ == 0) {
    waiter_unavailable_ = true;
    return;  // the waiter stops as it goes
  }
  waiter_ = std::move(waiter);
  waiter_started_ = Now();
}

void Port::StopWaiter() {
  if (waiter_source_ != 0 && loop_ != nullptr) loop_->RemoveSource(waiter_source_);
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

void Port::OnWaiterWake() {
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

void Port::UpdateLineTimer() {
  const bool needed = !vanished_ && (PollingLines() || (txempty_waiting_ && (event_mask_ & EV_TXEMPTY) != 0));
  if (loop_ == nullptr) return;
  if (needed && line_timer_ == 0) {
    std::weak_ptr<Port> weak = weak_from_this();
    line_timer_ = loop_->AddTimer(Now() + LinePollMs, [weak] {
      if (auto port = weak.lock()) port->OnLineTimer();
    });
  } else if (!needed && line_timer_ != 0) {
    loop_->CancelTimer(line_timer_);
    line_timer_ = 0;
  }
}

void Port::OnLineTimer() {
  line_timer_ = 0;
  OnWaiterWake();  // a refusal that has not reached the loop yet falls back to polling now
  if (PollingLines()) LookAtLines();
  if (txempty_waiting_ && out_.Count() == 0 && KernelOutQueue() == 0) {
    txempty_waiting_ = false;
    Record(EV_TXEMPTY);
  }
  UpdateLineTimer();
}

int32_t Notifier::WindowProc(uint16_t message, uint16_t, uint32_t lparam) {
  if (message != WM_COMMNOTIFY) return 0;
  return port_.Deliver(static_cast<uint16_t>(lparam & 0xFFFF));
}

}  // namespace tidelnk::platform
