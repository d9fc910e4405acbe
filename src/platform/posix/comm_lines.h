// The modem lines (TIOCMGET) and line-error counters (TIOCGICOUNT) of a port,
// where its device has them (a pty has neither), looked at on demand and turned
// into the event bits and error bits of the comm driver.  The kernel's counters
// count every transition, also one shorter than any look, so a look finds each
// change since the last one; the lines themselves give the state bits.
#pragma once

#include <linux/serial.h>
#include <sys/ioctl.h>

#include <cstdint>

#include "platform/comm.h"

namespace tidelnk::platform {

// The events that need a look at the modem lines, or at the counters.
inline constexpr uint16_t ModemEvents = EV_CTS | EV_DSR | EV_RLSD | EV_RING | EV_CTSS | EV_DSRS | EV_RLSDS | EV_RINGTE;
inline constexpr uint16_t CounterEvents = EV_BREAK | EV_ERR;
// The lines whose changes make the modem events.
inline constexpr int WatchedLines = TIOCM_CTS | TIOCM_DSR | TIOCM_CAR | TIOCM_RNG;

class LineWatch {
 public:
  explicit LineWatch(int fd) : fd_(fd) {}

  // Finds out what the device has, and takes the lines and counters as they are now.
  void Probe();
  bool HasModem() const { return has_modem_; }
  bool HasCounters() const { return has_counters_; }

  // Take the lines, or the error counters, as they are now: changes count from here on.
  void ResetModem();
  void ResetCounters() { (void)ReadCounters(counts_); }

  struct ModemChange {
    uint16_t events = 0;      // a change bit for each line that changed, a state bit for each now on
    uint16_t states_off = 0;  // the state bits of the lines that went off
  };
  // The changes of the modem lines since the last look.
  ModemChange PollModem();

  struct CounterChange {
    uint16_t events = 0;  // EV_BREAK, EV_ERR
    int16_t errors = 0;   // CE_FRAME, CE_RXPARITY, CE_OVERRUN, CE_BREAK
  };
  // The line errors and breaks counted since the last look.
  CounterChange PollCounters();

 private:
  // Both false where the device has no such lines or counters.
  bool ReadModem(int& lines);
  bool ReadCounters(serial_icounter_struct& counts);

  int fd_;
  bool has_modem_ = false;
  bool has_counters_ = false;
  int modem_ = 0;
  serial_icounter_struct counts_{};        // as the error counters were last looked at
  serial_icounter_struct line_counts_{};   // as the modem-line counters were last looked at
};

}  // namespace tidelnk::platform
