// The device of an open port on Windows: overlapped ReadFile, WriteFile and WaitCommEvent
// on it, each with an event that the loop watches.
#include "platform/win32/comm_port_win32.h"

#include <mmsystem.h>

#include <algorithm>
#include <cerrno>
#include <span>

#include "platform/comm_failure.h"
#include "platform/comm_rates.h"
#include "platform/secret_store.h"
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

Win32Port::Win32Port(int16_t id, HANDLE device, std::string name, const DCB& line, uint32_t rate)
    : Port(id, std::move(name), line, rate), device_(device) {
  // Each arrival costs a read through the system (and, under Wine, its server): a packet's
  // bytes are taken 32 at a time rather than 8.  The last two still come as they arrive.
  timing_.SetBatch(32);
}

Win32Port::~Win32Port() {
  if (device_ != INVALID_HANDLE_VALUE) (void)Close();
}

bool Win32Port::AllocateDevice() {
  return read_.ov.hEvent != nullptr && drain_.ov.hEvent != nullptr && write_.ov.hEvent != nullptr &&
         event_.ov.hEvent != nullptr;
}

bool Win32Port::StartDevice() {
  std::weak_ptr<Port> weak = weak_from_this();
  const auto watch = [&](Overlapped& op, void (Win32Port::*done)()) {
    return loop()->AddSource(op.ov.hEvent, SourceReadable, [weak, done](short) {
      if (auto port = weak.lock()) (static_cast<Win32Port&>(*port).*done)();
    });
  };
  read_source_ = watch(read_, &Win32Port::OnReadDone);
  write_source_ = watch(write_, &Win32Port::OnWriteDone);
  event_source_ = watch(event_, &Win32Port::OnEventDone);
  if (read_source_ == 0 || write_source_ == 0 || event_source_ == 0) return false;
  // The system timer's default tick (15.6 ms) would stretch every short wait of the link.
  ::timeBeginPeriod(1);
  timer_period_set_ = true;
  StartArrivalRead();
  return true;
}

void Win32Port::StopDevice() {
  if (loop() == nullptr) return;
  for (EventLoop::SourceId* source : {&read_source_, &write_source_, &event_source_}) {
    if (*source != 0) loop()->RemoveSource(*source);
    *source = 0;
  }
}

void Win32Port::FlushOutput() {
  // What is being written still goes out, as the Linux port lets its kernel queue drain.
  if (write_.pending) {
    if (::WaitForSingleObject(write_.ov.hEvent, DrainTimeMs(writing_.size(), line(), rate())) == WAIT_OBJECT_0) {
      DWORD written = 0;
      (void)::GetOverlappedResult(device_, &write_.ov, &written, FALSE);
      write_.pending = false;
      out_.Consume(std::min<size_t>(written, out_.Count()));
    }
  }
  if (!write_.pending && out_.Count() > 0) {
    StartWrite();
    if (write_.pending) ::WaitForSingleObject(write_.ov.hEvent, DrainTimeMs(writing_.size(), line(), rate()));
  }
}

void Win32Port::CloseDevice() {
  // Every operation ends before its buffers and events go.
  ::CancelIo(device_);
  for (Overlapped* op : {&read_, &write_, &event_}) {
    DWORD ignored = 0;
    if (op->pending) (void)::GetOverlappedResult(device_, &op->ov, &ignored, TRUE);
    op->pending = false;
  }
  WipeSecret(writing_.data(), writing_.size());
  ::CloseHandle(device_);
  device_ = INVALID_HANDLE_VALUE;
  if (timer_period_set_) ::timeEndPeriod(1);
  timer_period_set_ = false;
}

int16_t Win32Port::ApplyLine(const DCB& dcb, uint32_t rate, bool& speed_changed) {
  ::DCB current{};
  current.DCBlength = sizeof current;
  if (!::GetCommState(device_, &current)) return IE_HARDWARE;
  // One SetCommState for all of it; a speed the device refuses leaves the line as it was.
  ::DCB wanted = Win32LineSettings(current, dcb, rate);
  if (!::SetCommState(device_, &wanted)) return rate != this->rate() ? IE_BAUDRATE : IE_HARDWARE;
  speed_changed = true;
  return 0;
}

size_t Win32Port::PollDevice(bool out_queue) {
  ::COMSTAT stat{};
  DWORD errors = 0;
  if (!::ClearCommError(device_, &errors, &stat)) return 0;
  error_word_ |= ErrorWordOf(errors);
  return out_queue ? stat.cbOutQue : 0;
}

void Win32Port::EventMaskChanged(uint16_t) {
  if (!vanished()) ::GetCommModemStatus(device_, &modem_status_);  // changes count from now
  UpdateEventWait();
}

void Win32Port::StartArrivalRead() {
  if (read_.pending || vanished() || !is_open() || loop() == nullptr || in_.Free() == 0 || reading_paused()) return;
  // Completed at once or later, the event tells OnReadDone (the read resets it as it starts).
  if (!::ReadFile(device_, &arrival_byte_, 1, nullptr, &read_.ov) && ::GetLastError() != ERROR_IO_PENDING) {
    Gone(::GetLastError());
    return;
  }
  read_.pending = true;
}

void Win32Port::OnReadDone() {
  if (!read_.pending) return;
  DWORD got = 0;
  if (!::GetOverlappedResult(device_, &read_.ov, &got, FALSE)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_IO_INCOMPLETE) return;
    read_.pending = false;
    Gone(error);
    return;
  }
  read_.pending = false;
  if (got == 1) PutInput(&arrival_byte_, 1);
  TakeQueuedBytes(got);
  StartArrivalRead();
  // Without a new read (a pause, a full queue) the event would keep the loop busy.
  if (!read_.pending) ::ResetEvent(read_.ov.hEvent);
}

void Win32Port::TakeQueuedBytes(size_t got) {
  while (!vanished() && in_.Free() > 0) {
    ::COMSTAT stat{};
    DWORD errors = 0;
    if (!::ClearCommError(device_, &errors, &stat)) {
      Gone(::GetLastError());
      break;
    }
    error_word_ |= ErrorWordOf(errors);
    const std::span<uint8_t> room = InputRoom();
    const size_t want = std::min(static_cast<size_t>(stat.cbInQue), room.size());
    if (want == 0) break;
    // The bytes are there: the read takes them at once.
    DWORD n = 0;
    if (!::ReadFile(device_, room.data(), static_cast<DWORD>(want), nullptr, &drain_.ov) &&
        ::GetLastError() != ERROR_IO_PENDING) {
      Gone(::GetLastError());
      break;
    }
    if (!::GetOverlappedResult(device_, &drain_.ov, &n, TRUE)) {
      Gone(::GetLastError());
      break;
    }
    if (n == 0) break;
    CommitInput(n);
    got += n;
  }
  InputArrived(got);
}

void Win32Port::StartWrite() {
  if (write_.pending || vanished() || out_.Count() == 0) return;
  const std::span<const uint8_t> run = out_.QueuedRun();
  writing_.assign(run.begin(), run.end());
  if (!::WriteFile(device_, writing_.data(), static_cast<DWORD>(writing_.size()), nullptr, &write_.ov) &&
      ::GetLastError() != ERROR_IO_PENDING) {
    WipeSecret(writing_.data(), writing_.size());
    Gone(::GetLastError());
    return;
  }
  write_.pending = true;
}

void Win32Port::OnWriteDone() {
  if (!write_.pending) return;
  DWORD written = 0;
  if (!::GetOverlappedResult(device_, &write_.ov, &written, FALSE)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_IO_INCOMPLETE) return;
    write_.pending = false;
    WipeSecret(writing_.data(), writing_.size());
    Gone(error);
    return;
  }
  write_.pending = false;
  // The copy that the device wrote from holds what the queue held: wiped with it.
  WipeSecret(writing_.data(), writing_.size());
  const size_t before = out_.Count();
  out_.Consume(std::min<size_t>(written, before));
  OutputTaken(before);
  // A write completes once the device has taken its bytes: the last one leaves it empty.
  if (out_.Count() == 0) Record(EV_TXEMPTY);
  StartWrite();
  if (!write_.pending) ::ResetEvent(write_.ov.hEvent);
}

void Win32Port::UpdateEventWait() {
  const DWORD mask = event_mask() & Win32LineEvents;
  if (vanished() || events_refused_ || loop() == nullptr) return;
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
    NoteComm(name() + ": WaitCommEvent refused (Windows error " + std::to_string(error) +
             "): no line events from this port");
    return;
  }
  event_.pending = true;
}

void Win32Port::OnEventDone() {
  if (!event_.pending) return;
  DWORD ignored = 0;
  if (!::GetOverlappedResult(device_, &event_.ov, &ignored, FALSE)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_IO_INCOMPLETE) return;
    event_.pending = false;
    ::ResetEvent(event_.ov.hEvent);
    // The port takes no wait for its lines (Wine on a pseudo-terminal aborts it at once).
    events_refused_ = true;
    NoteComm(name() + ": WaitCommEvent failed (Windows error " + std::to_string(error) +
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
  if ((events & EV_ERR) != 0) (void)PollDevice(false);
  Record(events);
  UpdateEventWait();
}

void Win32Port::Gone(DWORD error) { Vanish(ErrnoOf(error), "the port has gone (was the adaptor unplugged?)"); }

}  // namespace tidelnk::platform
