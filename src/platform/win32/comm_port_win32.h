// One open port of the comm driver on Windows: a COMn device opened for overlapped I/O,
// with the driver's input queue in user space (for cbInQue, the event character and the
// whole-input test, as on Linux), its output queue, error word, event mask and event word,
// and the notifications it posts to its owner's target.
//
// Bytes arrive through an overlapped ReadFile of one byte without time-outs, which Windows
// completes as soon as a byte has come; the bytes behind it are then taken at once, as many
// as ClearCommError counts.  While a packet is still arriving the port leaves the next read
// until the line can have brought a few more bytes (ReceiveTiming), as the Linux port does.
// Line events come from WaitCommEvent where the port reports them (a real UART); where it
// refuses (Wine on a pseudo-terminal), the driver says so once and reports none.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/byte_queue.h"
#include "platform/comm.h"
#include "platform/comm_receive_timing.h"
#include "platform/event_loop.h"
#include "platform/win32/windows_api.h"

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

// One overlapped operation: its OVERLAPPED with a manual-reset event, and whether it runs.
struct Overlapped {
  Overlapped();
  ~Overlapped();
  Overlapped(const Overlapped&) = delete;
  Overlapped& operator=(const Overlapped&) = delete;
  OVERLAPPED ov{};
  bool pending = false;
};

// Always held by a shared_ptr: its sources and notifications reach it through weak
// references, so that a port closed meanwhile is simply not there any more.
class Port : public std::enable_shared_from_this<Port> {
 public:
  // `device` is open for overlapped I/O with `line` on it at `rate`; the port closes it.
  Port(int16_t id, HANDLE device, std::string name, const DCB& line, uint32_t rate);
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;
  ~Port();

  int16_t id() const { return id_; }
  const std::string& name() const { return name_; }
  EventLoop* loop() const { return loop_; }

  bool Allocate(uint16_t in_size, uint16_t out_size);
  // Starts reading on `loop`; false when the first read is refused.
  [[nodiscard]] bool Start(EventLoop& loop);
  void Detach();
  // Lets what is being written go out (for as long as the line needs), stops and closes.  0.
  int16_t Close();

  void GetState(DCB& dcb) const;
  int16_t SetState(const DCB& dcb);
  uint32_t quiet_ms() const { return timing_.quiet_ms(); }

  int16_t ReadQueue(uint8_t* buffer, int16_t count);
  int16_t WriteQueue(const uint8_t* buffer, int16_t count);
  int16_t TakeError(COMSTAT* stat);

  uint16_t TakeEvents(uint16_t clear_mask);
  void SetEventMask(uint16_t mask);
  void EnableNotification(MessageTarget* target, int16_t rx_full, int16_t tx_low);
  void SetWholeInputTest(WholeInputTest whole) { whole_ = std::move(whole); }

  int32_t Deliver(uint16_t code);

 private:
  void StopSources();
  Tick Now() const { return loop_ != nullptr ? loop_->Now() : 0; }

  // Input: the read of one byte that tells of an arrival, and the bytes behind it.
  void StartArrivalRead();
  void OnReadDone();
  // Takes what the device holds now; `got` bytes came before (the arrival's byte).
  void TakeQueuedBytes(size_t got);
  void Arrived(const uint8_t* bytes, size_t count);
  // Output.
  void StartWrite();
  void OnWriteDone();
  // Line events.
  void UpdateEventWait();
  void OnEventDone();
  void ReadErrors();
  // The device has gone (`error` GetLastError's code): no more reads or writes.
  void Vanish(DWORD error);

  void Post(uint16_t code, bool& posted);
  void PostReceive() { Post(CN_RECEIVE, rx_posted_); }
  void ReceiveArrived();
  QueuedInput ExamineInput();
  void OnQuiet();
  void OnResume();
  void Record(uint16_t events);

  int16_t id_;
  HANDLE device_;
  std::string name_;
  Notifier notifier_;
  EventLoop* loop_ = nullptr;
  EventLoop::SourceId read_source_ = 0;
  EventLoop::SourceId write_source_ = 0;
  EventLoop::SourceId event_source_ = 0;
  bool open_ = true;
  bool vanished_ = false;

  Overlapped read_;
  Overlapped drain_;
  Overlapped write_;
  Overlapped event_;
  uint8_t arrival_byte_ = 0;
  std::vector<uint8_t> writing_;  // the bytes of the write under way
  DWORD event_word_win32_ = 0;    // filled by WaitCommEvent
  bool events_refused_ = false;   // the port reports no line events

  ByteQueue in_;
  ByteQueue out_;
  uint64_t taken_ = 0;

  DCB dcb_;
  uint32_t rate_;
  WholeInputTest whole_;
  std::vector<uint8_t> peeked_;
  ReceiveTiming timing_;

  uint16_t event_mask_ = 0;
  uint16_t event_word_ = 0;
  uint16_t error_word_ = 0;
  DWORD modem_status_ = 0;

  MessageTarget* target_ = nullptr;
  int16_t rx_full_ = 0;
  int16_t tx_low_ = 0;
  bool rx_posted_ = false;
  bool tx_posted_ = false;
  bool ev_posted_ = false;
};

}  // namespace tidelnk::platform
