// TCate over the comm driver.
#include "serial/cate.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "platform/comm.h"

namespace tidelnk {

namespace comm = platform;

namespace {

// Line events in the order in which one notification fires them: ordinal order,
// except that the trailing edge of a ring comes last.
constexpr std::array<TCommEvent, 13> FiringOrder = {
    TCommEvent::BreakMask,  TCommEvent::CtsMask,    TCommEvent::CtssMask,   TCommEvent::DsrMask,
    TCommEvent::ErrMask,    TCommEvent::PerrMask,   TCommEvent::RingMask,   TCommEvent::RlsdMask,
    TCommEvent::RlsdsMask,  TCommEvent::RxCharMask, TCommEvent::RxFlagMask, TCommEvent::TxEmptyMask,
    TCommEvent::RingTEMask,
};

constexpr uint16_t SpeedCodes[] = {
    comm::CBR_110,   comm::CBR_300,   comm::CBR_600,   comm::CBR_1200,   comm::CBR_2400,
    comm::CBR_4800,  comm::CBR_9600,  comm::CBR_14400, comm::CBR_19200,  comm::CBR_38400,
    comm::CBR_56000, comm::CBR_128000, comm::CBR_256000,
};

constexpr uint16_t FlowSwitches = comm::fOutxCtsFlow | comm::fOutX | comm::fInX | comm::fRtsflow;  // 0x4308

}  // namespace

uint16_t DriverBit(TCommEvent event) {
  switch (event) {
    case TCommEvent::BreakMask: return comm::EV_BREAK;
    case TCommEvent::CtsMask: return comm::EV_CTS;
    case TCommEvent::CtssMask: return comm::EV_CTSS;
    case TCommEvent::DsrMask: return comm::EV_DSR;
    case TCommEvent::ErrMask: return comm::EV_ERR;
    case TCommEvent::PerrMask: return comm::EV_PERR;
    case TCommEvent::RingMask: return comm::EV_RING;
    case TCommEvent::RingTEMask: return comm::EV_RINGTE;
    case TCommEvent::RlsdMask: return comm::EV_RLSD;
    case TCommEvent::RlsdsMask: return comm::EV_RLSDS;
    case TCommEvent::RxCharMask: return comm::EV_RXCHAR;
    case TCommEvent::RxFlagMask: return comm::EV_RXFLAG;
    case TCommEvent::TxEmptyMask: return comm::EV_TXEMPTY;
  }
  return 0;
}

uint16_t EventMaskOf(TCommEvents events) {
  uint16_t mask = 0;
  for (TCommEvent e : FiringOrder) {
    if (events.Contains(e)) mask = static_cast<uint16_t>(mask + DriverBit(e));
  }
  return mask;
}

TCate::TCate() : notify_window_(*this) {}

TCate::~TCate() {
  // The notification target goes with this object; closing here, with nothing pumped
  // in between, means that no notification can reach it half-destroyed.
  if (IsOpen()) comm::CloseComm(comm_id_);
  comm_id_ = -1;
}

void TCate::Loaded() { SetPort(port_); }

// --- opening

void TCate::SetPort(TPort port) {
  port_ = port;
  if (IsOpen()) {
    comm::CloseComm(comm_id_);
    comm_id_ = -1;
  }
  if (port == TPort::NoPort) return;
  Open();
}

void TCate::Open() {
  // "COM1:" to "COM9:" for the members, and on to "COM255:".
  const std::string name = "COM" + std::to_string(static_cast<int>(port_)) + ":";
  // Every line setting goes on with the open, in one step: the line never runs with the
  // driver's own start settings in between.  Flow control too, so that a choice made
  // before the open reaches the line.
  comm::DCB line;
  WriteBaudRate(line);
  WriteParity(line);
  WriteDataBits(line);
  WriteStopBits(line);
  WriteFlowControl(line);
  WriteRXFlagChar(line);
  comm_id_ = comm::OpenComm(name, read_buffer_size_, write_buffer_size_, line);
  if (comm_id_ < 0) {
    port_error_ = true;
    return;
  }
  // A speed that the device does not take leaves the line at the driver's; say so.
  comm::DCB now;
  comm::GetCommState(comm_id_, now);
  if (now.BaudRate != line.BaudRate) port_error_ = true;
  ApplyEvents();
  ApplyWholeInputTest();
  ApplyNotification();
}

// --- line settings: each its own read-modify-write of the DCB

template <typename Change>
int16_t TCate::ChangeDcb(Change change) {
  comm::DCB dcb;
  comm::GetCommState(comm_id_, dcb);
  change(dcb);
  return comm::SetCommState(dcb);
}

void TCate::SetBaudRate(TBaudRate rate) {
  baud_rate_ = rate;
  if (IsOpen()) ApplyBaudRate();
}

void TCate::WriteBaudRate(comm::DCB& dcb) const { dcb.BaudRate = SpeedCodes[static_cast<size_t>(baud_rate_)]; }
void TCate::WriteParity(comm::DCB& dcb) const { dcb.Parity = static_cast<uint8_t>(parity_); }
void TCate::WriteDataBits(comm::DCB& dcb) const { dcb.ByteSize = static_cast<uint8_t>(static_cast<int>(data_bits_) + 4); }
void TCate::WriteStopBits(comm::DCB& dcb) const { dcb.StopBits = static_cast<uint8_t>(stop_bits_); }
void TCate::WriteRXFlagChar(comm::DCB& dcb) const { dcb.EvtChar = rx_flag_char_; }

void TCate::WriteFlowControl(comm::DCB& dcb) const {
  dcb.Flags &= static_cast<uint16_t>(~FlowSwitches);
  if (flow_control_ == TFlowControl::fcRTSCTS) dcb.Flags |= comm::fOutxCtsFlow | comm::fRtsflow;
  if (flow_control_ == TFlowControl::fcXONXOFF) dcb.Flags |= comm::fOutX | comm::fInX;
}

void TCate::ApplyBaudRate() {
  const int16_t result = ChangeDcb([this](comm::DCB& dcb) { WriteBaudRate(dcb); });
  // A speed that the device does not take leaves the line as it was; say so.
  if (result == comm::IE_BAUDRATE) port_error_ = true;
}

void TCate::SetParity(TParity parity) {
  parity_ = parity;
  if (IsOpen()) ApplyParity();
}

void TCate::ApplyParity() {
  ChangeDcb([this](comm::DCB& dcb) { WriteParity(dcb); });
}

void TCate::SetDataBits(TDataBits bits) {
  data_bits_ = bits;
  if (IsOpen()) ApplyDataBits();
}

void TCate::ApplyDataBits() {
  ChangeDcb([this](comm::DCB& dcb) { WriteDataBits(dcb); });
}

void TCate::SetStopBits(TStopBits bits) {
  stop_bits_ = bits;
  if (IsOpen()) ApplyStopBits();
}

void TCate::ApplyStopBits() {
  ChangeDcb([this](comm::DCB& dcb) { WriteStopBits(dcb); });
}

void TCate::SetFlowControl(TFlowControl flow) {
  flow_control_ = flow;
  if (IsOpen()) ApplyFlowControl();
}

void TCate::ApplyFlowControl() {
  ChangeDcb([this](comm::DCB& dcb) { WriteFlowControl(dcb); });
}

void TCate::SetRXFlagChar(char c) {
  rx_flag_char_ = c;
  if (IsOpen()) ApplyRXFlagChar();
}

void TCate::ApplyRXFlagChar() {
  ChangeDcb([this](comm::DCB& dcb) { WriteRXFlagChar(dcb); });
}

// --- queue sizes: stored, then the port is reopened with them

void TCate::SetWriteBufferSize(uint16_t size) {
  write_buffer_size_ = std::min(size, MaxQueueSize);
  SetPort(port_);
}

void TCate::SetReadBufferSize(uint16_t size) {
  read_buffer_size_ = std::min(size, MaxQueueSize);
  SetPort(port_);
}

// --- events and notification thresholds

void TCate::SetEvents(TCommEvents events) {
  events_ = events;
  if (IsOpen()) ApplyEvents();
}

void TCate::ApplyEvents() { comm::SetCommEventMask(comm_id_, EventMaskOf(events_)); }

void TCate::SetWholeInputTest(WholeInputTest test) {
  whole_input_test_ = std::move(test);
  if (IsOpen()) ApplyWholeInputTest();
}

void TCate::ApplyWholeInputTest() {
  if (!whole_input_test_) {
    comm::SetCommWholeInputTest(comm_id_, {});
    return;
  }
  comm::SetCommWholeInputTest(comm_id_, [this](std::span<const uint8_t> queued) {
    const WaitingInput waiting = whole_input_test_(queued);
    return comm::QueuedInput{waiting.whole, waiting.to_come};
  });
}

void TCate::SetRxFullCount(uint16_t count) {
  rx_full_count_ = count;
  if (IsOpen()) ApplyNotification();
}

void TCate::SetTxLowCount(uint16_t count) {
  tx_low_count_ = count;
  if (IsOpen()) ApplyNotification();
}

void TCate::ApplyNotification() {
  comm::EnableCommNotification(comm_id_, &notify_window_, static_cast<int16_t>(rx_full_count_),
                               static_cast<int16_t>(tx_low_count_));
}

// --- data

void TCate::Write(const uint8_t* buffer, uint16_t count) {
  if (!IsOpen()) return;
  // The driver takes at most 32767 bytes a call; the queue holds far fewer anyway.
  const auto n = static_cast<int16_t>(std::min<uint16_t>(count, INT16_MAX));
  if (comm::WriteComm(comm_id_, buffer, n) < 0 || n < count) port_error_ = true;
  comm::GetCommEventMask(comm_id_, 0xFFFF);
}

uint16_t TCate::Read(uint8_t* buffer, uint16_t count) {
  if (!IsOpen()) return 0;
  const auto n = static_cast<int16_t>(std::min<uint16_t>(count, INT16_MAX));
  int16_t result = comm::ReadComm(comm_id_, buffer, n);
  if (result < 0) {
    port_error_ = true;
    result = static_cast<int16_t>(-result);
  }
  comm::GetCommEventMask(comm_id_, 0xFFFF);
  return static_cast<uint16_t>(std::min<int16_t>(result, n));
}

// --- notifications

int32_t TCate::WndProc(uint16_t message, uint16_t wparam, uint32_t lparam) {
  if (message != platform::WM_COMMNOTIFY) {
    return platform::EventLoop::DefWindowProc(&notify_window_, message, wparam, lparam);
  }
  // One code at a time; a word that combines several does nothing.
  switch (lparam & 0xFFFF) {
    case comm::CN_EVENT: LineEventStep(); break;
    case comm::CN_RECEIVE: ReceiveStep(); break;
    case comm::CN_TRANSMIT: TransmitStep(); break;
    default: break;
  }
  return 0;
}

// A device that has gone (adaptor pulled, the far end of a pty closed) stays in the
// error word as CE_IOE; the driver posts a line-event notification when it happens.
void TCate::NoteLostDevice(int16_t error_word) {
  if ((error_word & comm::CE_IOE) != 0) port_error_ = gone_ = true;
}

void TCate::ReceiveStep() {
  if (!IsOpen() || !on_receive_) return;
  comm::COMSTAT stat;
  NoteLostDevice(comm::GetCommError(comm_id_, &stat));
  const TNotifyReceiveEvent handler = on_receive_;  // the handler may rebind the slot
  handler(*this, stat.cbInQue);
  if (IsOpen()) NoteLostDevice(comm::GetCommError(comm_id_, nullptr));
}

void TCate::TransmitStep() {
  if (!IsOpen() || !on_transmit_) return;
  comm::COMSTAT stat;
  NoteLostDevice(comm::GetCommError(comm_id_, &stat));
  const TNotifyTransmitEvent handler = on_transmit_;
  handler(*this, stat.cbOutQue);
}

void TCate::LineEventStep() {
  if (!IsOpen()) return;
  const uint16_t word = comm::GetCommEventMask(comm_id_, 0xFFFF);
  // Nothing enabled happened: the driver's word that the device has gone.  Looking at the
  // error word only then leaves pending line errors alone whenever events do fire.
  if (word == 0) NoteLostDevice(comm::GetCommError(comm_id_, nullptr));
  for (TCommEvent e : FiringOrder) {
    if (!events_.Contains(e) || (word & DriverBit(e)) == 0) continue;
    const TNotifyLineEvent* handler = nullptr;
    switch (e) {
      case TCommEvent::BreakMask: handler = &on_break_; break;
      case TCommEvent::CtsMask: handler = &on_cts_; break;
      case TCommEvent::CtssMask: handler = &on_ctss_; break;
      case TCommEvent::DsrMask: handler = &on_dsr_; break;
      case TCommEvent::ErrMask: handler = &on_err_; break;
      case TCommEvent::PerrMask: handler = &on_perr_; break;
      case TCommEvent::RingMask: handler = &on_ring_; break;
      case TCommEvent::RingTEMask: handler = &on_ring_te_; break;
      case TCommEvent::RlsdMask: handler = &on_rlsd_; break;
      case TCommEvent::RlsdsMask: handler = &on_rlsds_; break;
      case TCommEvent::RxCharMask: handler = &on_rx_char_; break;
      case TCommEvent::RxFlagMask: handler = &on_rx_flag_; break;
      case TCommEvent::TxEmptyMask: handler = &on_tx_empty_; break;
    }
    // A copy, so that a handler that rebinds its own slot does not pull it from under itself.
    if (handler != nullptr && *handler) {
      const TNotifyLineEvent call = *handler;
      call(*this, events_);
    }
  }
}

}  // namespace tidelnk
