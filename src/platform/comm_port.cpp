// An open port of the comm driver: its queues, words, receive timing and notifications,
// the same on every system.
#include "platform/comm_port.h"

#include <algorithm>
#include <new>

#include "platform/comm_failure.h"
#include "platform/comm_rates.h"
#include "platform/secret_traffic.h"

namespace tidelnk::platform {

Port::Port(int16_t id, std::string name, const DCB& line, uint32_t rate)
    : timing_([this] { OnQuiet(); }, [this] { OnResume(); }),
      id_(id),
      name_(std::move(name)),
      notifier_(*this),
      dcb_(line),
      rate_(rate) {
  dcb_.Id = id;
  timing_.SetLine(QuietTimeMs(line, rate), ByteTimeUs(line, rate));
}

bool Port::Allocate(uint16_t in_size, uint16_t out_size) {
  try {
    in_.Allocate(in_size);
    out_.Allocate(out_size);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return AllocateDevice();
}

bool Port::Start(EventLoop& loop) {
  loop_ = &loop;
  timing_.Start(loop);
  return StartDevice() && !vanished_;
}

void Port::Detach() {
  StopSources();
  loop_ = nullptr;
}

int16_t Port::Close() {
  if (!open_) return 0;
  target_ = nullptr;  // nothing more is posted
  if (!vanished_) FlushOutput();
  StopSources();
  loop_ = nullptr;
  open_ = false;
  CloseDevice();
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
  bool speed_changed = false;
  const int16_t result = ApplyLine(dcb, rate, speed_changed);
  // The state says what the line has: a new speed even when the rest failed.
  if (speed_changed) {
    rate_ = rate;
    dcb_.BaudRate = dcb.BaudRate;
  }
  if (result == 0) {
    dcb_ = dcb;
    dcb_.Id = id_;
    rate_ = rate;
  }
  timing_.SetLine(QuietTimeMs(dcb_, rate_), ByteTimeUs(dcb_, rate_));
  return result;
}

int16_t Port::ReadQueue(uint8_t* buffer, int16_t count) {
  const bool error = error_word_ != 0 || vanished_;
  if (buffer == nullptr || count <= 0) return 0;
  const auto n = static_cast<int16_t>(in_.Take(buffer, static_cast<size_t>(count)));
  if (n > 0) {
    taken_ += static_cast<uint64_t>(n);
    InputStateChanged();  // room again, after a full queue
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
  SendQueued(/*from_write=*/true);
  if (vanished_ || taken < static_cast<size_t>(count)) {
    return taken == 0 ? WriteRefused : static_cast<int16_t>(-static_cast<int16_t>(taken));
  }
  return static_cast<int16_t>(taken);
}

int16_t Port::TakeError(COMSTAT* stat) {
  const size_t device_out = vanished_ ? 0 : PollDevice(stat != nullptr);
  if (stat != nullptr) {
    stat->status = 0;
    stat->cbInQue = static_cast<uint16_t>(std::min<size_t>(in_.Count(), UINT16_MAX));
    stat->cbOutQue = static_cast<uint16_t>(std::min<size_t>(out_.Count() + device_out, UINT16_MAX));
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
  EventMaskChanged(newly);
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

void Port::CommitInput(size_t count) {
  const std::span<const uint8_t> bytes = in_.FreeRun().first(count);
  uint16_t events = EV_RXCHAR;
  if (std::find(bytes.begin(), bytes.end(), static_cast<uint8_t>(dcb_.EvtChar)) != bytes.end()) events |= EV_RXFLAG;
  in_.Commit(count);
  Record(events);
}

void Port::PutInput(const uint8_t* bytes, size_t count) {
  in_.Put(bytes, count);
  uint16_t events = EV_RXCHAR;
  if (std::find(bytes, bytes + count, static_cast<uint8_t>(dcb_.EvtChar)) != bytes + count) events |= EV_RXFLAG;
  Record(events);
}

void Port::InputArrived(size_t count) {
  if (count == 0) return;
  timing_.BytesRead(Now(), count);
  ReceiveArrived();
}

void Port::OutputTaken(size_t before) {
  const size_t after = out_.Count();
  if (tx_low_ > 0 && before >= static_cast<size_t>(tx_low_) && after < static_cast<size_t>(tx_low_)) {
    Post(CN_TRANSMIT, tx_posted_);
  }
}

void Port::Record(uint16_t events) {
  events &= event_mask_;
  const uint16_t fresh = events & ~event_word_;
  event_word_ |= events;
  if (fresh != 0) Post(CN_EVENT, ev_posted_);
}

void Port::Vanish(int error, const std::string& reason) {
  if (vanished_) return;
  vanished_ = true;
  RecordCommFailure("use", name_, error, reason);
  error_word_ |= CE_IOE;
  out_.Clear();
  DeviceGone();
  // Nothing is watched any more, so that nothing spins on a device that has gone.
  StopSources();
  // Bytes that came before the end are still delivered; no more can follow them.
  if (in_.Count() > 0) PostReceive();
  // Whatever the event mask, so that the owner learns of it while it waits.
  Post(CN_EVENT, ev_posted_);
}

void Port::StopSources() {
  StopDevice();
  if (loop_ != nullptr) timing_.Stop();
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
  InputStateChanged();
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
  if (vanished_ || !open_) return;
  ReadWaiting();
  // Nothing came during the pause: what waits has been quiet long enough.
  if (in_.Count() > 0) timing_.AwaitQuiet();
  InputStateChanged();
}

int32_t Notifier::WindowProc(uint16_t message, uint16_t, uint32_t lparam) {
  if (message != WM_COMMNOTIFY) return 0;
  return port_.Deliver(static_cast<uint16_t>(lparam & 0xFFFF));
}

}  // namespace tidelnk::platform
