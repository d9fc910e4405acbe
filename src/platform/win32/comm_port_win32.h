// The device of an open port on Windows: a COMn device opened for overlapped I/O.
//
// Bytes arrive through an overlapped ReadFile of one byte without time-outs, which Windows
// completes as soon as a byte has come; the bytes behind it are then taken at once, as many
// as ClearCommError counts.  While a packet is still arriving the port leaves the next read
// until the line can have brought a few more bytes (the port's receive timing), as on
// Linux.  Line events come from WaitCommEvent where the port reports them (a real UART);
// where it refuses (Wine on a pseudo-terminal), the driver says so once and reports none.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/comm_port.h"
#include "platform/win32/windows_api.h"

namespace tidelnk::platform {

// One overlapped operation: its OVERLAPPED with a manual-reset event, and whether it runs.
struct Overlapped {
  Overlapped();
  ~Overlapped();
  Overlapped(const Overlapped&) = delete;
  Overlapped& operator=(const Overlapped&) = delete;
  OVERLAPPED ov{};
  bool pending = false;
};

class Win32Port final : public Port {
 public:
  // `device` is open for overlapped I/O with `line` on it at `rate`; the port closes it.
  Win32Port(int16_t id, HANDLE device, std::string name, const DCB& line, uint32_t rate);
  ~Win32Port() override;

 private:
  bool AllocateDevice() override;
  bool StartDevice() override;
  void StopDevice() override;
  // What is being written still goes out (for as long as the line needs).
  void FlushOutput() override;
  void CloseDevice() override;
  int16_t ApplyLine(const DCB& dcb, uint32_t rate, bool& speed_changed) override;
  void InputStateChanged() override { StartArrivalRead(); }
  void SendQueued(bool) override { StartWrite(); }
  size_t PollDevice(bool out_queue) override;
  void EventMaskChanged(uint16_t newly) override;
  void ReadWaiting() override { TakeQueuedBytes(0); }

  // Input: the read of one byte that tells of an arrival, and the bytes behind it.
  void StartArrivalRead();
  void OnReadDone();
  // Takes what the device holds now; `got` bytes came before (the arrival's byte).
  void TakeQueuedBytes(size_t got);
  // Output.
  void StartWrite();
  void OnWriteDone();
  // Line events.
  void UpdateEventWait();
  void OnEventDone();
  // The device has gone (`error` GetLastError's code).
  void Gone(DWORD error);

  HANDLE device_;
  EventLoop::SourceId read_source_ = 0;
  EventLoop::SourceId write_source_ = 0;
  EventLoop::SourceId event_source_ = 0;
  bool timer_period_set_ = false;

  Overlapped read_;
  Overlapped drain_;
  Overlapped write_;
  Overlapped event_;
  uint8_t arrival_byte_ = 0;
  std::vector<uint8_t> writing_;  // the bytes of the write under way
  DWORD event_word_win32_ = 0;    // filled by WaitCommEvent
  bool events_refused_ = false;   // the port reports no line events
  DWORD modem_status_ = 0;
};

}  // namespace tidelnk::platform
