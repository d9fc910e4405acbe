// The Windows 3.1 communication driver's operations, over termios on Linux
// (posix/) and over the Windows comm API (win32/).  "COMn:" opens the device that
// CommDevicePath names.  Ports are raw and used exclusively.  The input queue lives in
// user space on both, so queue counts, overflow, the event character and the event
// word behave as the driver's did; notifications are posted as WM_COMMNOTIFY
// to the target given to EnableCommNotification.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "platform/event_loop.h"

namespace tidelnk::platform {

// Results of OpenComm (negative: no port).
inline constexpr int16_t IE_BADID = -1;     // no such device
inline constexpr int16_t IE_OPEN = -2;      // in use, by this or another program
inline constexpr int16_t IE_NOPEN = -3;     // not open
inline constexpr int16_t IE_MEMORY = -4;    // queues cannot be allocated
inline constexpr int16_t IE_DEFAULT = -5;   // the device refused its settings
inline constexpr int16_t IE_HARDWARE = -10; // the device cannot be used
inline constexpr int16_t IE_BYTESIZE = -11;
inline constexpr int16_t IE_BAUDRATE = -12; // a speed that the device does not take

// Speed codes of DCB::BaudRate.
inline constexpr uint16_t CBR_110 = 0xFF10;
inline constexpr uint16_t CBR_300 = 0xFF11;
inline constexpr uint16_t CBR_600 = 0xFF12;
inline constexpr uint16_t CBR_1200 = 0xFF13;
inline constexpr uint16_t CBR_2400 = 0xFF14;
inline constexpr uint16_t CBR_4800 = 0xFF15;
inline constexpr uint16_t CBR_9600 = 0xFF16;
inline constexpr uint16_t CBR_14400 = 0xFF17;
inline constexpr uint16_t CBR_19200 = 0xFF18;
inline constexpr uint16_t CBR_38400 = 0xFF1B;
inline constexpr uint16_t CBR_56000 = 0xFF1F;
inline constexpr uint16_t CBR_128000 = 0xFF23;
inline constexpr uint16_t CBR_256000 = 0xFF27;

// DCB::Parity and DCB::StopBits values.
inline constexpr uint8_t NOPARITY = 0, ODDPARITY = 1, EVENPARITY = 2, MARKPARITY = 3, SPACEPARITY = 4;
inline constexpr uint8_t ONESTOPBIT = 0, ONE5STOPBITS = 1, TWOSTOPBITS = 2;

// Switches of DCB::Flags, with the driver's bit values.
inline constexpr uint16_t fBinary = 0x0001;
inline constexpr uint16_t fRtsDisable = 0x0002;
inline constexpr uint16_t fParity = 0x0004;
inline constexpr uint16_t fOutxCtsFlow = 0x0008;
inline constexpr uint16_t fOutxDsrFlow = 0x0010;
inline constexpr uint16_t fDtrDisable = 0x0080;
inline constexpr uint16_t fOutX = 0x0100;
inline constexpr uint16_t fInX = 0x0200;
inline constexpr uint16_t fPeChar = 0x0400;
inline constexpr uint16_t fNull = 0x0800;
inline constexpr uint16_t fChEvt = 0x1000;
inline constexpr uint16_t fDtrflow = 0x2000;
inline constexpr uint16_t fRtsflow = 0x4000;

struct DCB {
  int16_t Id = -1;
  uint16_t BaudRate = CBR_9600;
  uint8_t ByteSize = 8;
  uint8_t Parity = NOPARITY;
  uint8_t StopBits = ONESTOPBIT;
  uint16_t RlsTimeout = 0;
  uint16_t CtsTimeout = 0;
  uint16_t DsrTimeout = 0;
  uint16_t Flags = fBinary;
  char XonChar = 0x11;
  char XoffChar = 0x13;
  uint16_t XonLim = 0;
  uint16_t XoffLim = 0;
  char PeChar = 0;
  char EofChar = 0;
  char EvtChar = 0;
  uint16_t TxDelay = 0;
};

struct COMSTAT {
  uint8_t status = 0;
  uint16_t cbInQue = 0;   // bytes waiting in the input queue
  uint16_t cbOutQue = 0;  // bytes not yet sent
};

// Bits of the event word.
inline constexpr uint16_t EV_RXCHAR = 0x0001;
inline constexpr uint16_t EV_RXFLAG = 0x0002;
inline constexpr uint16_t EV_TXEMPTY = 0x0004;
inline constexpr uint16_t EV_CTS = 0x0008;
inline constexpr uint16_t EV_DSR = 0x0010;
inline constexpr uint16_t EV_RLSD = 0x0020;
inline constexpr uint16_t EV_BREAK = 0x0040;
inline constexpr uint16_t EV_ERR = 0x0080;
inline constexpr uint16_t EV_RING = 0x0100;
inline constexpr uint16_t EV_PERR = 0x0200;
inline constexpr uint16_t EV_CTSS = 0x0400;
inline constexpr uint16_t EV_DSRS = 0x0800;
inline constexpr uint16_t EV_RLSDS = 0x1000;
inline constexpr uint16_t EV_RINGTE = 0x2000;

// Bits of the error word of GetCommError.
inline constexpr int16_t CE_RXOVER = 0x0001;   // input queue overflow
inline constexpr int16_t CE_OVERRUN = 0x0002;
inline constexpr int16_t CE_RXPARITY = 0x0004;
inline constexpr int16_t CE_FRAME = 0x0008;
inline constexpr int16_t CE_BREAK = 0x0010;
inline constexpr int16_t CE_TXFULL = 0x0100;   // output queue full
inline constexpr int16_t CE_IOE = 0x0400;      // the device failed or vanished
inline constexpr int16_t CE_MODE = INT16_MIN;  // no such port (0x8000)

// Notification codes (low word of the lParam of WM_COMMNOTIFY).
inline constexpr uint16_t CN_RECEIVE = 0x0001;
inline constexpr uint16_t CN_TRANSMIT = 0x0002;
inline constexpr uint16_t CN_EVENT = 0x0004;

// Devices configured for COMn (an empty string: none).  Consulted after TIDELNK_COMn.
void SetCommDeviceMap(const std::map<int, std::string>& devices);
// The device path "COMn:" opens now: TIDELNK_COMn, else the map, else the system's own
// (/dev/ttyS<n-1> on Linux, \\.\COMn on Windows).
std::string CommDevicePath(int com_number);

// The id of the opened port (0 to 15), or a negative IE_ code: IE_BADID for a name other
// than COM1 to COM`MaxComNumber` (comm_names.h) or a missing device, IE_OPEN for a device in use, IE_MEMORY for a queue
// size of 0 or no free id, IE_DEFAULT when the device refuses raw mode, IE_HARDWARE for a
// device that cannot be used.
int16_t OpenComm(std::string_view name, uint16_t in_queue, uint16_t out_queue);
// The same, with the speed, character format, flow control and event character of `line`
// put on the device in the one step that makes it raw, so that the line never runs with
// other settings.  A setting outside what SetCommState takes opens with the driver's start
// value for it (9600 baud, 8 bits, no parity, one stop bit); a speed the device refuses
// leaves it at 9600 (GetCommState shows what the line has).
int16_t OpenComm(std::string_view name, uint16_t in_queue, uint16_t out_queue, const DCB& line);
int16_t CloseComm(int16_t id);
int16_t GetCommState(int16_t id, DCB& dcb);
// 0, or a negative IE_ code; IE_BAUDRATE leaves the line as it was.  IE_HARDWARE when
// the device's settings cannot be read or it has gone; a new speed that the device took
// before that stands (GetCommState shows it), the other settings are not applied.
int16_t SetCommState(const DCB& dcb);
// Bytes placed in `buffer`; negative (the count, negated) when an error is pending.
int16_t ReadComm(int16_t id, uint8_t* buffer, int16_t count);
// Bytes taken into the output queue; negative (the count, negated) when some were refused
// or the device failed.  INT16_MIN when none of them was taken, so that a refusal is
// never mistaken for a write of nothing.
inline constexpr int16_t WriteRefused = INT16_MIN;
int16_t WriteComm(int16_t id, const uint8_t* buffer, int16_t count);
// Returns and clears the error word (CE_IOE stays while the device is gone; CE_MODE for
// an id that is not open); fills `stat` when given.
int16_t GetCommError(int16_t id, COMSTAT* stat);
// Returns the event word, then clears the bits of `clear_mask`.
uint16_t GetCommEventMask(int16_t id, uint16_t clear_mask);
void SetCommEventMask(int16_t id, uint16_t mask);
// Notifications to `target` from now on: CN_RECEIVE at `rx_full` bytes waiting (or after a
// short quiet time with fewer), CN_TRANSMIT when the output queue falls below `tx_low`,
// CN_EVENT when an enabled event occurs.  False for a port that is not open.
// An `rx_full` of 0 notifies as soon as a byte waits; a negative one (or one above the
// queue size) leaves the quiet time and a full queue.  A `tx_low` of 0 or less turns
// CN_TRANSMIT off; a null target turns every notification off.  A device that vanishes
// posts CN_EVENT whatever the event mask, so that its owner can look at GetCommError.
bool EnableCommNotification(int16_t id, MessageTarget* target, int16_t rx_full, int16_t tx_low);
// Tells the port what the bytes in its input queue hold: `whole` sees them (oldest first) as
// they arrive.  A whole reply is notified at once, without the quiet time.  A packet with
// bytes still to come (`to_come`, 0 when not known) lets the port leave its device unread
// until the line can have brought the next few of them.  Null: always the quiet time, and
// every arrival read.  False for a port that is not open.
struct QueuedInput {
  bool whole = false;
  size_t to_come = 0;
};
using WholeInputTest = std::function<QueuedInput(std::span<const uint8_t> queued)>;
bool SetCommWholeInputTest(int16_t id, WholeInputTest whole);
// The quiet time of a port at its current line settings, in milliseconds: about three
// character times, at least 2 ms.  0 for a port that is not open.
uint32_t GetCommQuietTime(int16_t id);

}  // namespace tidelnk::platform
