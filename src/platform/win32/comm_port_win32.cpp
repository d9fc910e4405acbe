// An open port of the comm driver on Windows: overlapped ReadFile, WriteFile and
// WaitCommEvent on the device, each with an event that the loop watches.
#include "platform/win32/comm_port_win32.h"

#include <mmsystem.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <span>

#include "platform/comm_failure.h"
#include "platform/comm_rates.h"
#include "platform/secret_store.h"
#include "platform/secret_traffic.h"
#include "platform/win32/comm_line_win32.h"
#include "platform/win32/win32_text.h"

namespace tidelnk::platform {
namespace {

// The modem lines' state bits of the event word, and the lines they follow.
struct StateBit {
  uint16_t event;
  DWORD line;
};
constexpr StateBit StateBits[] = {{EV_CTSS, MS_CTS_ON}, {EV_DSRS, MS_DSR_ON}, {EV_RLSDS, MS_RLSD_ON}};

// How long Close lets a write under way go out: the bytes at the line's rate, and a little.
DWORD DrainTimeMs(size_t bytes, const DCB& line, uint32_t rate) {
  return static_cast<DWORD>(bytes * ByteTimeUs(line, rate) / 1000 + 200);
}

}  // namespace

Overlapped::Overlapped() { ov.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr); }

Overlapped::~Overlapped() {
  if (ov.hEvent != nullptr) ::CloseHandle(ov.hEvent);
}

Port::Port(int16_t id, HANDLE device, std::string name, const DCB& line, uint32_t rate)
    : id_(id),
      device_(device),
      name_(std::move(name)),
      notifier_(*this),
      dcb_(line),
      rate_(rate),
      timing_([this] { OnQuiet(); }, [this] { OnResume(); }) {
  dcb_.Id = id;
  timing_.SetLine(QuietTimeMs(line, rate), ByteTimeUs(line, rate));
  // Each arrival costs a read through the system (and, under Wine, its server): a packet's
  // bytes are taken 32 at a time rather than 8.  The last two still come as they arrive.
  timing_.SetBatch(32);
}

Port::~Port() {
  if (device_ != INVALID_HANDLE_VALUE) (void)Close();
}

bool Port::Allocate(uint16_t in_size, uint16_t out_size) {
  try {
    in_.Allocate(in_size);
    out_.Allocate(out_size);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return read_.ov.hEvent != nullptr && drain_.ov.hEvent != nullptr && write_.ov.hEvent != nullptr &&
         event_.ov.hEvent != nullptr;
}

bool Port::Start(EventLoop& loop) {
  loop_ = &loop;
  timing_.Start(loop);
  std::weak_ptr<Port> weak = weak_from_this();
  const auto watch = [&](Overlapped& op, void (Port::*done)()) {
    return loop.AddSource(op.ov.hEvent, SourceReadable, [weak, done](short) {
      if (auto port = weak.lock()) ((*port).*done)();
    });
  };
  read_source_ = watch(read_, &Port::OnReadDone);
  write_source_ = watch(write_, &Port::OnWriteDone);
  event_source_ = watch(event_, &Port::OnEventDone);
  if (read_source_ == 0 || write_source_ == 0 || event_source_ == 0) return false;
  // The system timer's default tick (15.6 ms) would stretch every short wait of the link.
  ::timeBeginPeriod(1);
  StartArrivalRead();
  return !vanished_;
}

void Port::Detach() {
  StopSources();
  loop_ = nullptr;
}

int16_t Port::Close() {
  if (device_ == INVALID_HANDLE_VALUE) return 0;
  target_ = nullptr;  // nothing more is posted
  if (!vanished_) {
    // What is being written still goes out, as the Linux port lets its kernel queue drain.
    if (write_.pending) {
      if (::WaitForSingleObject(write_.ov.hEvent, DrainTimeMs(writing_.size(), dcb_, rate_)) == WAIT_OBJECT_0) {
        DWORD written = 0;
        (void)::GetOverlappedResult(device_, &write_.ov, &written, FALSE);
        write_.pending = false;
        out_.Consume(std::min<size_t>(written, out_.Count()));
      }
    }
    if (!write_.pending && out_.Count() > 0) {
      StartWrite();
      if (write_.pending) ::WaitForSingleObject(write_.ov.hEvent, DrainTimeMs(writing_.size(), dcb_, rate_));
    }
  }
  const bool started = loop_ != nullptr;
  StopSources();
  loop_ = nullptr;
  open_ = false;
  // Every operation ends before its buffers and events go.
  ::CancelIo(device_);
  for (Overlapped* op : {&read_, &write_, &event_}) {
    DWORD ignored = 0;
    if (op->pending) (void)::GetOverlappedResult(device_, &op->ov, &ignored, TRUE);
    op->pending = false;
  }
  ::CloseHandle(device_);
  device_ = INVALID_HANDLE_VALUE;
  if (started) ::timeEndPeriod(1);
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
  ::DCB current{};
  current.DCBlength = sizeof current;
  if (!::GetCommState(device_, &current)) return IE_HARDWARE;
  // One SetCommState for all of it; a speed the device refuses leaves the line as it was.
  ::DCB wanted = Win32LineSettings(current, dcb, rate);
  if (!::SetCommState(device_, &wanted)) {
    return rate != rate_ ? IE_BAUDRATE : IE_HARDWARE;
  }
  dcb_ = dcb;
  dcb_.Id = id_;
  rate_ = rate;
  timing_.SetLine(QuietTimeMs(dcb_, rate_), ByteTimeUs(dcb_, rate_));
  return 0;
}

int16_t Port::ReadQueue(uint8_t* buffer, int16_t count) {
  const bool error = error_word_ != 0 || vanished_;
  if (buffer == nullptr || count <= 0) return 0;
  const auto n = static_cast<int16_t>(in_.Take(buffer, static_cast<size_t>(count)));
  if (n > 0) {
    taken_ += static_cast<uint64_t>(n);
    StartArrivalRead();  // room again, after a full queue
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
  StartWrite();  // at once, as a driver does, rather than at the next turn of the loop
  if (vanished_ || taken < static_cast<size_t>(count)) {
    return taken == 0 ? WriteRefused : static_cast<int16_t>(-static_cast<int16_t>(taken));
  }
  return static_cast<int16_t>(taken);
}

int16_t Port::TakeError(COMSTAT* stat) {
  ReadErrors();
  if (stat != nullptr) {
    ::COMSTAT device{};
    DWORD errors = 0;
    const bool known = !vanished_ && ::ClearCommError(device_, &errors, &device);
    if (known) error_word_ |= ErrorWordOf(errors);
    stat->status = 0;
    stat->cbInQue = static_cast<uint16_t>(std::min<size_t>(in_.Count(), UINT16_MAX));
    const size_t out = out_.Count() + (known ? device.cbOutQue : 0);
    stat->cbOutQue = static_cast<uint16_t>(std::min<size_t>(out, UINT16_MAX));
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
  event_mask_ = mask;
  if (!vanished_) ::GetCommModemStatus(device_, &modem_status_);  // changes count from now
  UpdateEventWait();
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
      if (!open_ || target_ == nullptr || in_.Count() == 0) return 0;
      const uint64_t before = taken_;
      target_->WindowProc(WM_COMMNOTIFY, static_cast<uint16_t>(id_), CN_RECEIVE);
      // What the handler left behind comes again at once, if it took something.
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
  if (loop_ == nullptr) return;
  for (EventLoop::SourceId* source : {&read_source_, &write_source_, &event_source_}) {
    if (*source != 0) loop_->RemoveSource(*source);
    *source = 0;
  }
  timing_.Stop();
}

void Port::StartArrivalRead() {
  if (read_.pending || vanished_ || !open_ || loop_ == nullptr || in_.Free() == 0 || timing_.reading_paused()) return;
  // Completed at once or later, the event tells OnReadDone (the read resets it as it starts).
  if (!::ReadFile(device_, &arrival_byte_, 1, nullptr, &read_.ov) && ::GetLastError() != ERROR_IO_PENDING) {
    Vanish(::GetLastError());
    return;
  }
  read_.pending = true;
}

void Port::OnReadDone() {
  if (!read_.pending) return;
  DWORD got = 0;
  if (!::GetOverlappedResult(device_, &read_.ov, &got, FALSE)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_IO_INCOMPLETE) return;
    read_.pending = false;
    Vanish(error);
    return;
  }
  read_.pending = false;
  if (got == 1) Arrived(&arrival_byte_, 1);
  TakeQueuedBytes(got);
  StartArrivalRead();
  // Without a new read (a pause, a full queue) the event would keep the loop busy.
  if (!read_.pending) ::ResetEvent(read_.ov.hEvent);
}

void Port::TakeQueuedBytes(size_t got) {
  uint8_t buffer[512];
  while (!vanished_ && in_.Free() > 0) {
    ::COMSTAT stat{};
    DWORD errors = 0;
    if (!::ClearCommError(device_, &errors, &stat)) {
      Vanish(::GetLastError());
      break;
    }
    error_word_ |= ErrorWordOf(errors);
    const size_t want = std::min({static_cast<size_t>(stat.cbInQue), in_.Free(), sizeof buffer});
    if (want == 0) break;
    // The bytes are there: the read takes them at once.
    DWORD n = 0;
    if (!::ReadFile(device_, buffer, static_cast<DWORD>(want), nullptr, &drain_.ov) &&
        ::GetLastError() != ERROR_IO_PENDING) {
      Vanish(::GetLastError());
      break;
    }
    if (!::GetOverlappedResult(device_, &drain_.ov, &n, TRUE)) {
      Vanish(::GetLastError());
      break;
    }
    if (n == 0) break;
    Arrived(buffer, n);
    got += n;
  }
  if (got > 0) {
    timing_.BytesRead(Now(), got);
    ReceiveArrived();
  }
}

void Port::Arrived(const uint8_t* bytes, size_t count) {
  in_.Put(bytes, count);
  uint16_t events = EV_RXCHAR;
  if (std::find(bytes, bytes + count, static_cast<uint8_t>(dcb_.EvtChar)) != bytes + count) events |= EV_RXFLAG;
  Record(events);
}

void Port::StartWrite() {
  if (write_.pending || vanished_ || out_.Count() == 0) return;
  const std::span<const uint8_t> run = out_.QueuedRun();
  writing_.assign(run.begin(), run.end());
  if (!::WriteFile(device_, writing_.data(), static_cast<DWORD>(writing_.size()), nullptr, &write_.ov) &&
      ::GetLastError() != ERROR_IO_PENDING) {
    Vanish(::GetLastError());
    return;
  }
  write_.pending = true;
}

void Port::OnWriteDone() {
  if (!write_.pending) return;
  DWORD written = 0;
  if (!::GetOverlappedResult(device_, &write_.ov, &written, FALSE)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_IO_INCOMPLETE) return;
    write_.pending = false;
    WipeSecret(writing_.data(), writing_.size());
    Vanish(error);
    return;
  }
  write_.pending = false;
  // The copy that the device wrote from holds what the queue held: wiped with it.
  WipeSecret(writing_.data(), writing_.size());
  const size_t before = out_.Count();
  out_.Consume(std::min<size_t>(written, before));
  const size_t after = out_.Count();
  if (tx_low_ > 0 && before >= static_cast<size_t>(tx_low_) && after < static_cast<size_t>(tx_low_)) {
    Post(CN_TRANSMIT, tx_posted_);
  }
  // A write completes once the device has taken its bytes: the last one leaves it empty.
  if (after == 0) Record(EV_TXEMPTY);
  StartWrite();
  if (!write_.pending) ::ResetEvent(write_.ov.hEvent);
}

void Port::UpdateEventWait() {
  const DWORD mask = event_mask_ & Win32LineEvents;
  if (vanished_ || events_refused_ || loop_ == nullptr) return;
  // A new mask ends a wait under way (it completes with no events) and starts the next one.
  if (!::SetCommMask(device_, mask)) {
    events_refused_ = mask != 0;
    return;
  }
  if (mask == 0 || event_.pending) return;
  ::ResetEvent(event_.ov.hEvent);
  event_word_win32_ = 0;
  if (!::WaitCommEvent(device_, &event_word_win32_, &event_.ov) && ::GetLastError() != ERROR_IO_PENDING) {
    const DWORD error = ::GetLastError();
    events_refused_ = true;
    NoteComm(name_ + ": WaitCommEvent refused (Windows error " + std::to_string(error) +
             "): no line events from this port");
    return;
  }
  event_.pending = true;
}

void Port::OnEventDone() {
  if (!event_.pending) return;
  DWORD ignored = 0;
  if (!::GetOverlappedResult(device_, &event_.ov, &ignored, FALSE)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_IO_INCOMPLETE) return;
    event_.pending = false;
    ::ResetEvent(event_.ov.hEvent);
    // The port takes no wait for its lines (Wine on a pseudo-terminal aborts it at once).
    events_refused_ = true;
    NoteComm(name_ + ": WaitCommEvent failed (Windows error " + std::to_string(error) +
             "): no line events from this port");
    return;
  }
  event_.pending = false;
  ::ResetEvent(event_.ov.hEvent);
  uint16_t events = static_cast<uint16_t>(event_word_win32_ & Win32LineEvents);
  DWORD status = 0;
  if (::GetCommModemStatus(device_, &status)) {
    for (const StateBit& bit : StateBits) {
      if ((status & bit.line) != 0) events |= bit.event;
    }
    if ((modem_status_ & MS_RING_ON) != 0 && (status & MS_RING_ON) == 0) events |= EV_RINGTE;
    // A state bit that has dropped leaves the event word.
    for (const StateBit& bit : StateBits) {
      if ((status & bit.line) == 0) event_word_ &= static_cast<uint16_t>(~bit.event);
    }
    modem_status_ = status;
  }
  if ((events & EV_ERR) != 0) ReadErrors();
  Record(events);
  UpdateEventWait();
}

void Port::ReadErrors() {
  if (vanished_) return;
  ::COMSTAT stat{};
  DWORD errors = 0;
  if (::ClearCommError(device_, &errors, &stat)) error_word_ |= ErrorWordOf(errors);
}

void Port::Vanish(DWORD error) {
  if (vanished_) return;
  vanished_ = true;
  RecordCommFailure("use", name_, ErrnoOf(error), "the port has gone (was the adaptor unplugged?)");
  error_word_ |= CE_IOE;
  out_.Clear();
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
  TakeQueuedBytes(0);
  // Nothing came during the pause: what waits has been quiet long enough.
  if (in_.Count() > 0) timing_.AwaitQuiet();
  StartArrivalRead();
}

void Port::Record(uint16_t events) {
  events &= event_mask_;
  const uint16_t fresh = events & ~event_word_;
  event_word_ |= events;
  if (fresh != 0) Post(CN_EVENT, ev_posted_);
}

int32_t Notifier::WindowProc(uint16_t message, uint16_t, uint32_t lparam) {
  if (message != WM_COMMNOTIFY) return 0;
  return port_.Deliver(static_cast<uint16_t>(lparam & 0xFFFF));
}

}  // namespace tidelnk::platform
