// TCate: a serial port of the comm driver as a component.  Every line setting
// is a property: stored while no port is open, applied all together by the next
// open (in the step that opens the port), and applied at once (one
// read-modify-write of the DCB each) while a port is open.
// The driver's notifications reach it through a hidden target of its own and
// become the OnReceive, OnTransmit and line events.  Failures show only in
// PortError, which nothing clears.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>

#include "platform/comm.h"
#include "platform/event_loop.h"
#include "serial/serial_port.h"

namespace tidelnk {

// TPort n is COMn.  The members name COM1 to COM9; any n up to 255 opens COMn too, where
// the comm driver has it (Windows).
enum class TPort : uint8_t { NoPort, Com1, Com2, Com3, Com4, Com5, Com6, Com7, Com8, Com9 };

// Member names as the component has always had them (bits per second after the underscores).
enum class TBaudRate : uint8_t {
  ____110,
  ____300,
  ____600,
  ___1200,
  ___2400,
  ___4800,
  ___9600,
  __14400,
  __19200,
  __38400,
  __56000,
  _128000,
  _256000,
};

enum class TParity : uint8_t { None, Odd, Even, Mark, Space };
enum class TDataBits : uint8_t { _4, _5, _6, _7, _8 };
enum class TStopBits : uint8_t { _1, _1_5, _2 };
enum class TFlowControl : uint8_t { fcNone, fcRTSCTS, fcXONXOFF };

enum class TCommEvent : uint8_t {
  BreakMask,
  CtsMask,
  CtssMask,
  DsrMask,
  ErrMask,
  PerrMask,
  RingMask,
  RingTEMask,
  RlsdMask,
  RlsdsMask,
  RxCharMask,
  RxFlagMask,
  TxEmptyMask,
};

// A set of line events: the member of ordinal k is bit k.
class TCommEvents {
 public:
  constexpr TCommEvents() = default;
  constexpr TCommEvents(std::initializer_list<TCommEvent> events) {
    for (TCommEvent e : events) bits_ |= Bit(e);
  }
  static constexpr TCommEvents FromBits(uint16_t bits) {
    TCommEvents set;
    set.bits_ = bits & 0x1FFF;
    return set;
  }
  constexpr uint16_t Bits() const { return bits_; }
  constexpr bool Contains(TCommEvent e) const { return (bits_ & Bit(e)) != 0; }
  constexpr bool Empty() const { return bits_ == 0; }
  friend constexpr bool operator==(TCommEvents, TCommEvents) = default;

 private:
  static constexpr uint16_t Bit(TCommEvent e) { return static_cast<uint16_t>(1u << static_cast<unsigned>(e)); }
  uint16_t bits_ = 0;
};

// The driver's event bit of each line event (EV_BREAK for BreakMask, and so on).
uint16_t DriverBit(TCommEvent event);
// The event mask of a set: the sum of its members' driver bits.
uint16_t EventMaskOf(TCommEvents events);

class TCate;

// Line events: the component and its Events property (the enabled set, not what occurred).
using TNotifyLineEvent = std::function<void(TCate& sender, TCommEvents comm_event)>;
using TNotifyBreak = TNotifyLineEvent;
using TNotifyCts = TNotifyLineEvent;
using TNotifyCtss = TNotifyLineEvent;
using TNotifyDsr = TNotifyLineEvent;
using TNotifyErr = TNotifyLineEvent;
using TNotifyPErr = TNotifyLineEvent;
using TNotifyRing = TNotifyLineEvent;
using TNotifyRingTE = TNotifyLineEvent;
using TNotifyRlsd = TNotifyLineEvent;
using TNotifyRlsds = TNotifyLineEvent;
using TNotifyRxChar = TNotifyLineEvent;
using TNotifyRxFlag = TNotifyLineEvent;
using TNotifyTxEmpty = TNotifyLineEvent;
// Receive and transmit: the component and a byte count of its queue.  The receive
// event is the link's SerialPort::ReceiveEvent, whose sender is this component.
using TNotifyReceiveEvent = SerialPort::ReceiveEvent;
using TNotifyTransmitEvent = std::function<void(TCate& sender, uint16_t count)>;

class TCate : public SerialPort {
 public:
  static constexpr uint16_t MaxQueueSize = 8192;

  TCate();
  TCate(const TCate&) = delete;
  TCate& operator=(const TCate&) = delete;
  ~TCate() override;

  // After loading from a stored form: sets Port to itself, which opens it.
  void Loaded();

  TPort Port() const { return port_; }
  void SetPort(TPort port);
  TBaudRate BaudRate() const { return baud_rate_; }
  void SetBaudRate(TBaudRate rate);
  TParity Parity() const { return parity_; }
  void SetParity(TParity parity);
  TDataBits DataBits() const { return data_bits_; }
  void SetDataBits(TDataBits bits);
  TStopBits StopBits() const { return stop_bits_; }
  void SetStopBits(TStopBits bits);
  uint16_t WriteBufferSize() const { return write_buffer_size_; }
  void SetWriteBufferSize(uint16_t size);  // at most MaxQueueSize, then reopens
  uint16_t ReadBufferSize() const { return read_buffer_size_; }
  void SetReadBufferSize(uint16_t size);  // at most MaxQueueSize, then reopens
  uint16_t RxFullCount() const { return rx_full_count_; }
  void SetRxFullCount(uint16_t count);
  uint16_t TxLowCount() const { return tx_low_count_; }
  void SetTxLowCount(uint16_t count);
  TCommEvents Events() const { return events_; }
  void SetEvents(TCommEvents events);
  TFlowControl FlowControl() const { return flow_control_; }
  void SetFlowControl(TFlowControl flow);
  char RXFlagChar() const { return rx_flag_char_; }
  void SetRXFlagChar(char c);

  const TNotifyBreak& OnBreak() const { return on_break_; }
  void SetOnBreak(TNotifyBreak handler) { on_break_ = std::move(handler); }
  const TNotifyCts& OnCts() const { return on_cts_; }
  void SetOnCts(TNotifyCts handler) { on_cts_ = std::move(handler); }
  const TNotifyCtss& OnCtss() const { return on_ctss_; }
  void SetOnCtss(TNotifyCtss handler) { on_ctss_ = std::move(handler); }
  const TNotifyDsr& OnDsr() const { return on_dsr_; }
  void SetOnDsr(TNotifyDsr handler) { on_dsr_ = std::move(handler); }
  const TNotifyErr& OnErr() const { return on_err_; }
  void SetOnErr(TNotifyErr handler) { on_err_ = std::move(handler); }
  const TNotifyPErr& OnPErr() const { return on_perr_; }
  void SetOnPErr(TNotifyPErr handler) { on_perr_ = std::move(handler); }
  const TNotifyRing& OnRing() const { return on_ring_; }
  void SetOnRing(TNotifyRing handler) { on_ring_ = std::move(handler); }
  const TNotifyRingTE& OnRingTE() const { return on_ring_te_; }
  void SetOnRingTE(TNotifyRingTE handler) { on_ring_te_ = std::move(handler); }
  const TNotifyRlsd& OnRlsd() const { return on_rlsd_; }
  void SetOnRlsd(TNotifyRlsd handler) { on_rlsd_ = std::move(handler); }
  const TNotifyRlsds& OnRlsds() const { return on_rlsds_; }
  void SetOnRlsds(TNotifyRlsds handler) { on_rlsds_ = std::move(handler); }
  const TNotifyRxChar& OnRxChar() const { return on_rx_char_; }
  void SetOnRxChar(TNotifyRxChar handler) { on_rx_char_ = std::move(handler); }
  const TNotifyRxFlag& OnRxFlag() const { return on_rx_flag_; }
  void SetOnRxFlag(TNotifyRxFlag handler) { on_rx_flag_ = std::move(handler); }
  const TNotifyTxEmpty& OnTxEmpty() const { return on_tx_empty_; }
  void SetOnTxEmpty(TNotifyTxEmpty handler) { on_tx_empty_ = std::move(handler); }
  const TNotifyReceiveEvent& OnReceive() const { return on_receive_; }
  const TNotifyTransmitEvent& OnTransmit() const { return on_transmit_; }
  void SetOnTransmit(TNotifyTransmitEvent handler) { on_transmit_ = std::move(handler); }

  // SerialPort: what the link uses.  Write and Read also drop every pending line event.
  void Write(const uint8_t* buffer, uint16_t count) override;
  uint16_t Read(uint8_t* buffer, uint16_t count) override;
  void SetOnReceive(ReceiveEvent handler) override { on_receive_ = std::move(handler); }
  // Handed to the driver, which then notifies at once when the bytes waiting are whole.
  void SetWholeInputTest(WholeInputTest test) override;
  bool PortError() const override { return port_error_; }
  bool Gone() const override { return gone_; }

  // The driver's id of the open port; negative without one (the error of a failed open).
  int16_t CommId() const { return comm_id_; }
  // The hidden target of the driver's notifications, and its window procedure.
  platform::MessageTarget& NotifyWindow() { return notify_window_; }
  int32_t WndProc(uint16_t message, uint16_t wparam, uint32_t lparam);

 private:
  class Window final : public platform::MessageTarget {
   public:
    explicit Window(TCate& owner) : owner_(owner) {}
    int32_t WindowProc(uint16_t message, uint16_t wparam, uint32_t lparam) override {
      return owner_.WndProc(message, wparam, lparam);
    }

   private:
    TCate& owner_;
  };

  bool IsOpen() const { return comm_id_ >= 0; }
  void Open();
  // Reads the port's DCB, lets `change` set this property's fields, writes it back;
  // the result of SetCommState.
  template <typename Change>
  int16_t ChangeDcb(Change change);
  // Each property's fields of a DCB.
  void WriteBaudRate(platform::DCB& dcb) const;
  void WriteParity(platform::DCB& dcb) const;
  void WriteDataBits(platform::DCB& dcb) const;
  void WriteStopBits(platform::DCB& dcb) const;
  void WriteFlowControl(platform::DCB& dcb) const;
  void WriteRXFlagChar(platform::DCB& dcb) const;
  void ApplyBaudRate();
  void ApplyParity();
  void ApplyDataBits();
  void ApplyStopBits();
  void ApplyFlowControl();
  void ApplyRXFlagChar();
  void ApplyEvents();
  void ApplyNotification();
  void ApplyWholeInputTest();
  void NoteLostDevice(int16_t error_word);
  void ReceiveStep();
  void TransmitStep();
  void LineEventStep();

  Window notify_window_;
  int16_t comm_id_ = -1;
  bool port_error_ = false;
  bool gone_ = false;  // the device of the open port has vanished

  TPort port_ = TPort::NoPort;
  TBaudRate baud_rate_ = TBaudRate::___9600;
  TParity parity_ = TParity::None;
  TDataBits data_bits_ = TDataBits::_8;
  TStopBits stop_bits_ = TStopBits::_1;
  uint16_t write_buffer_size_ = 2048;
  uint16_t read_buffer_size_ = 2048;
  uint16_t rx_full_count_ = 1024;
  uint16_t tx_low_count_ = 1024;
  TCommEvents events_;
  TFlowControl flow_control_ = TFlowControl::fcNone;
  char rx_flag_char_ = 10;

  TNotifyBreak on_break_;
  TNotifyCts on_cts_;
  TNotifyCtss on_ctss_;
  TNotifyDsr on_dsr_;
  TNotifyErr on_err_;
  TNotifyPErr on_perr_;
  TNotifyRing on_ring_;
  TNotifyRingTE on_ring_te_;
  TNotifyRlsd on_rlsd_;
  TNotifyRlsds on_rlsds_;
  TNotifyRxChar on_rx_char_;
  TNotifyRxFlag on_rx_flag_;
  TNotifyTxEmpty on_tx_empty_;
  TNotifyReceiveEvent on_receive_;
  WholeInputTest whole_input_test_;
  TNotifyTransmitEvent on_transmit_;
};

}  // namespace tidelnk
