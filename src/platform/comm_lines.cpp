// Modem lines and line-error counters through CommSys.
#include "platform/comm_lines.h"

#include <sys/ioctl.h>

#include "platform/comm_sys.h"
#include "platform/retry.h"

namespace tidelnk::platform {

void LineWatch::Probe() {
  // ReadModem returns at once while its flag is false, so the flag is raised for one trial read,
  // whose result decides whether later polls ask the device.
  has_modem_ = true;
  has_modem_ = ReadModem(modem_);
  has_counters_ = true;
  has_counters_ = ReadCounters(counts_);
}

bool LineWatch::ReadModem(int& lines) {
  if (!has_modem_) return false;
  int value = 0;
  if (RetryInterrupted([&] { return CurrentCommSys().Ioctl(fd_, TIOCMGET, &value); }) < 0) return false;
  // Reached only on success, so a failed read leaves the caller's value alone.
  lines = value;
  return true;
}

bool LineWatch::ReadCounters(serial_icounter_struct& counts) {
  if (!has_counters_) return false;
  serial_icounter_struct value{};
  if (RetryInterrupted([&] { return CurrentCommSys().Ioctl(fd_, TIOCGICOUNT, &value); }) < 0) return false;
  counts = value;
  return true;
}

LineWatch::ModemChange LineWatch::PollModem() {
  ModemChange change;
  int now = modem_;
  if (!ReadModem(now)) return change;
  // Only lines that differ stay set: going from CTS alone to CTS and DSR leaves TIOCM_DSR, which
  // yields EV_DSR and EV_DSRS.
  const int changed = now ^ modem_;
  modem_ = now;
  // A state bit follows its line at each change: set while the line is on.
  const auto follow = [&](int line, uint16_t change_bit, uint16_t state_bit) {
    if ((changed & line) == 0) return;
    change.events |= change_bit;
    if ((now & line) != 0) {
      change.events |= state_bit;
    } else {
      change.states_off |= state_bit;
    }
  };
  follow(TIOCM_CTS, EV_CTS, EV_CTSS);
  follow(TIOCM_DSR, EV_DSR, EV_DSRS);
  follow(TIOCM_CAR, EV_RLSD, EV_RLSDS);
  // Ring reports no state bit: its rise gives EV_RING, its fall EV_RINGTE.
  if ((changed & TIOCM_RNG) != 0) change.events |= (now & TIOCM_RNG) != 0 ? EV_RING : EV_RINGTE;
  return change;
}

LineWatch::CounterChange LineWatch::PollCounters() {
  CounterChange change;
  serial_icounter_struct now = counts_;
  if (!ReadCounters(now)) return change;
  // Counters are compared for inequality, so a wrapped one still counts as changed, and several
  // errors since the last poll give one bit.
  const bool frame = now.frame != counts_.frame;
  const bool parity = now.parity != counts_.parity;
  const bool overrun = now.overrun != counts_.overrun || now.buf_overrun != counts_.buf_overrun;
  if (frame) change.errors |= CE_FRAME;
  if (parity) change.errors |= CE_RXPARITY;
  if (overrun) change.errors |= CE_OVERRUN;
  if (frame || parity || overrun) change.events |= EV_ERR;
  if (now.brk != counts_.brk) {
    change.errors |= CE_BREAK;
    change.events |= EV_BREAK;
  }
  // The new baseline keeps the same errors from being reported again at the next poll.
  counts_ = now;
  return change;
}

}  // namespace tidelnk::platform
