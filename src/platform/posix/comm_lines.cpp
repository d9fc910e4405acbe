// Modem lines and line-error counters through CommSys.
#include "platform/posix/comm_lines.h"

#include <sys/ioctl.h>

#include "platform/posix/comm_sys.h"
#include "platform/retry.h"

namespace tidelnk::platform {
namespace {

// How many times a line changed between two looks: what its counter says, made to agree
// with the states seen (a driver that counts only one edge of a pulse, as the 8250 does for
// the ring, or none at all, still shows a change of state).
int Transitions(bool was_on, bool is_on, int counted) {
  int transitions = counted < 0 ? 0 : counted;
  if ((was_on != is_on) != (transitions % 2 == 1)) ++transitions;
  return transitions;
}

}  // namespace

void LineWatch::Probe() {
  has_modem_ = true;
  has_modem_ = ReadModem(modem_);
  has_counters_ = true;
  has_counters_ = ReadCounters(counts_);
  line_counts_ = counts_;
}

void LineWatch::ResetModem() {
  (void)ReadModem(modem_);
  (void)ReadCounters(line_counts_);
}

bool LineWatch::ReadModem(int& lines) {
  if (!has_modem_) return false;
  int value = 0;
  if (RetryInterrupted([&] { return CurrentCommSys().Ioctl(fd_, TIOCMGET, &value); }) < 0) return false;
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
  serial_icounter_struct counted = line_counts_;
  if (!ReadCounters(counted)) counted = line_counts_;  // the states alone, then
  const int was = modem_;
  modem_ = now;
  // A change bit for each line that changed, its state bit set while the line is on.
  const auto follow = [&](int line, int count_now, int count_was, uint16_t change_bit, uint16_t state_bit) {
    if (Transitions((was & line) != 0, (now & line) != 0, count_now - count_was) == 0) return;
    change.events |= change_bit;
    if ((now & line) != 0) {
      change.events |= state_bit;
    } else {
      change.states_off |= state_bit;
    }
  };
  follow(TIOCM_CTS, counted.cts, line_counts_.cts, EV_CTS, EV_CTSS);
  follow(TIOCM_DSR, counted.dsr, line_counts_.dsr, EV_DSR, EV_DSRS);
  follow(TIOCM_CAR, counted.dcd, line_counts_.dcd, EV_RLSD, EV_RLSDS);
  // The ring: its leading edge is EV_RING, its trailing edge EV_RINGTE; a whole ring
  // between two looks is both.
  const bool ring_was = (was & TIOCM_RNG) != 0, ring_is = (now & TIOCM_RNG) != 0;
  const int rings = Transitions(ring_was, ring_is, counted.rng - line_counts_.rng);
  if (rings >= 2) {
    change.events |= EV_RING | EV_RINGTE;
  } else if (rings == 1) {
    change.events |= ring_is ? EV_RING : EV_RINGTE;
  }
  line_counts_ = counted;
  return change;
}

LineWatch::CounterChange LineWatch::PollCounters() {
  CounterChange change;
  serial_icounter_struct now = counts_;
  if (!ReadCounters(now)) return change;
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
  counts_ = now;
  return change;
}

}  // namespace tidelnk::platform
