// One open port of the comm driver, as every system has it: its user-space input and
// output queues, its error word, event mask and event word, the receive notifications and
// their timing, and the notifications it posts to its owner's target.  What moves the bytes
// between the queues and the device is each system's own (posix/comm_port_posix,
// win32/comm_port_win32), behind the device hooks below.  The entry points of comm.h hand
// each call to the port it names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/byte_queue.h"
#include "platform/comm.h"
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
  // `name` tells the device apart from the others and names it in failures; the device has
  // `line` on it at `rate`.
  Port(int16_t id, std::string name, const DCB& line, uint32_t rate);
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;
  virtual ~Port() = default;

  int16_t id() const { return id_; }
  const std::string& name() const { return name_; }
  EventLoop* loop() const { return loop_; }

  // Makes the queues; false when there is no memory for them.
  bool Allocate(uint16_t in_size, uint16_t out_size);
  // Starts serving the device on `loop`; false when that cannot be done.
  [[nodiscard]] bool Start(EventLoop& loop);
  // Stops every source of this port on its loop (the loop may be going away).
  void Detach();
  // Lets what is queued go out, as far as the device takes it, stops and closes.  0.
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

 protected:
  // --- What each system does with its device.
  // The device's own resources besides the queues; false when they cannot be had.
  virtual bool AllocateDevice() { return true; }
  // Starts watching the device on loop(); false when the loop refuses it.
  virtual bool StartDevice() = 0;
  // Ends every source and timer of the device on loop() (which may be null by now).
  virtual void StopDevice() = 0;
  // One last try at what is still queued for the device, as the port closes.
  virtual void FlushOutput() = 0;
  virtual void CloseDevice() = 0;
  // Puts the checked `dcb` on the device at `rate`: 0, or IE_BAUDRATE or IE_HARDWARE;
  // `speed_changed` when the line runs at `rate` now, also when the rest failed.
  virtual int16_t ApplyLine(const DCB& dcb, uint32_t rate, bool& speed_changed) = 0;
  // Whether the device is to be read changed: room in the input queue again, a pause begun.
  virtual void InputStateChanged() = 0;
  // Bytes wait in the output queue: send them.  `from_write`: inside WriteComm.
  virtual void SendQueued(bool from_write) = 0;
  // Reads the device's line errors into the error word; the bytes the device itself holds
  // still to be sent, when `out_queue` asks for them (else 0).
  virtual size_t PollDevice(bool out_queue) = 0;
  // The event mask has changed; `newly` are the events enabled by the change.
  virtual void EventMaskChanged(uint16_t newly) = 0;
  // A pause in reading is over: takes what the device holds now.
  virtual void ReadWaiting() = 0;
  // The device has gone: what the system's part stops besides the port's sources.
  virtual void DeviceGone() {}

  // --- What the system's part uses.
  Tick Now() const { return loop_ != nullptr ? loop_->Now() : 0; }
  // The free space of the input queue that the device may read into; CommitInput(n) queues
  // the first `n` bytes put there, PutInput copies bytes in.  Both record EV_RXCHAR, and
  // EV_RXFLAG when the event character is among them.
  std::span<uint8_t> InputRoom() { return in_.FreeRun(); }
  void CommitInput(size_t count);
  void PutInput(const uint8_t* bytes, size_t count);
  // A read of the device has ended, having brought `count` bytes in all: the quiet time
  // counts from them, and the owner hears of them.
  void InputArrived(size_t count);
  // The device has taken bytes of the output queue, which held `before` bytes before:
  // CN_TRANSMIT once it falls below the owner's threshold.
  void OutputTaken(size_t before);
  // Adds the enabled ones of `events` to the event word; CN_EVENT when one is new.
  void Record(uint16_t events);
  // The device has gone (`error` the errno that shows it, `reason` the words for it where
  // errno's text says less): no more reads or writes.
  void Vanish(int error, const std::string& reason = {});

  bool reading_paused() const { return timing_.reading_paused(); }
  bool vanished() const { return vanished_; }
  bool is_open() const { return open_; }
  const DCB& line() const { return dcb_; }
  uint32_t rate() const { return rate_; }
  uint16_t event_mask() const { return event_mask_; }
  // The error word and the event word, for the line states and errors of the device.
  uint16_t error_word_ = 0;
  uint16_t event_word_ = 0;
  ByteQueue in_;
  ByteQueue out_;
  ReceiveTiming timing_;

 private:
  void StopSources();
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

  int16_t id_;
  std::string name_;
  Notifier notifier_;
  EventLoop* loop_ = nullptr;
  bool open_ = true;
  bool vanished_ = false;
  uint64_t taken_ = 0;  // bytes handed to ReadComm so far

  DCB dcb_;
  uint32_t rate_;
  WholeInputTest whole_;
  std::vector<uint8_t> peeked_;  // the input queue as whole_ last saw it

  uint16_t event_mask_ = 0;

  MessageTarget* target_ = nullptr;
  int16_t rx_full_ = 0;
  int16_t tx_low_ = 0;
  bool rx_posted_ = false;
  bool tx_posted_ = false;
  bool ev_posted_ = false;
};

}  // namespace tidelnk::platform
