// DCB line settings to termios, through CommSys.
#include "platform/posix/comm_line_settings.h"

#include "platform/posix/comm_termios2.h"
#include "platform/retry.h"

namespace tidelnk::platform {
namespace {

// The classic termios constant of a rate, or 0 where there is none.
speed_t ClassicSpeed(uint32_t rate) {
  struct Speed {
    uint32_t rate;
    speed_t constant;
  };
  // A rate outside this table, such as 250000, ends in the 0 below. B0, the hang-up speed, is not
  // listed, so 0 can only mean "no constant".
  static constexpr Speed Speeds[] = {
      {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
      {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
      {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
      {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
      {576000, B576000}, {921600, B921600}, {1000000, B1000000},
  };
  for (const Speed& s : Speeds) {
    if (s.rate == rate) return s.constant;
  }
  return 0;
}

// Sets the speed alone; false when the device refuses it.
bool SetSpeed(CommSys& sys, int fd, const termios& current, uint32_t rate) {
  const speed_t constant = ClassicSpeed(rate);
  if (constant == 0) return SetArbitrarySpeed(sys, fd, rate) == 0;
  // Only the speed differs from what the line has now, so a new format cannot be the reason for a
  // refusal here.
  termios changed = current;
  cfsetispeed(&changed, constant);
  cfsetospeed(&changed, constant);
  return RetryInterrupted([&] { return sys.TcSetAttr(fd, TCSANOW, &changed); }) == 0;
}

// `attr` with the character format and flow control of `dcb`.
termios WithFormat(termios attr, const DCB& dcb) {
  // Cleared first because the bits below are only OR-ed in: CS7 put over an old CS8 would still
  // read as CS8.
  attr.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  static constexpr tcflag_t Sizes[] = {CS5, CS6, CS7, CS8};
  // ByteSize must be 5 to 8, as in a checked DCB: 8 gives index 3, CS8, while 4 would read outside
  // the table.
  attr.c_cflag |= Sizes[dcb.ByteSize - 5];
  switch (dcb.Parity) {
    case ODDPARITY: attr.c_cflag |= PARENB | PARODD; break;
    case EVENPARITY: attr.c_cflag |= PARENB; break;
    // CMSPAR makes the parity bit constant: 1 with PARODD (mark), 0 without it (space).
    case MARKPARITY: attr.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case SPACEPARITY: attr.c_cflag |= PARENB | CMSPAR; break;
    default: break;
  }
  if (dcb.StopBits != ONESTOPBIT) attr.c_cflag |= CSTOPB;  // 1.5 stop bits become 2
  // One termios bit covers both directions, so either flag alone turns on RTS and CTS handshaking
  // together.
  if ((dcb.Flags & (fOutxCtsFlow | fRtsflow)) != 0) attr.c_cflag |= CRTSCTS;
  attr.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | INPCK);
  // IXON lets received XON/XOFF characters hold our output; IXOFF sends them to hold the other
  // side.
  if ((dcb.Flags & fOutX) != 0) attr.c_iflag |= IXON;
  if ((dcb.Flags & fInX) != 0) attr.c_iflag |= IXOFF;
  if ((dcb.Flags & fParity) != 0) attr.c_iflag |= INPCK;
  attr.c_cc[VSTART] = static_cast<cc_t>(dcb.XonChar);
  attr.c_cc[VSTOP] = static_cast<cc_t>(dcb.XoffChar);
  return attr;
}

}  // namespace

// Works on a copy and makes no system call. For a rate without a constant, `attr` keeps the speed
// it came with: B9600 when OpenDevice has just run MakeRaw.
termios WithLineSettings(termios attr, const DCB& dcb, uint32_t rate, bool& speed_set) {
  attr = WithFormat(attr, dcb);
  const speed_t constant = ClassicSpeed(rate);
  speed_set = constant != 0;
  if (speed_set) {
    cfsetispeed(&attr, constant);
    cfsetospeed(&attr, constant);
  }
  return attr;
}

AppliedLineSettings ApplyLineSettings(CommSys& sys, int fd, const DCB& dcb, uint32_t rate, bool change_speed) {
  AppliedLineSettings applied;
  termios current{};
  if (RetryInterrupted([&] { return sys.TcGetAttr(fd, &current); }) < 0) {
    applied.result = IE_HARDWARE;
    return applied;
  }
  if (change_speed) {
    if (!SetSpeed(sys, fd, current, rate)) {
      applied.result = IE_BAUDRATE;
      return applied;
    }
    // Set before the second read, so that a caller who gets IE_HARDWARE from it still learns that
    // the rate has changed.
    applied.speed_changed = true;
    // The rest goes on top of the new speed; without a fresh copy it would undo it.
    if (RetryInterrupted([&] { return sys.TcGetAttr(fd, &current); }) < 0) {
      applied.result = IE_HARDWARE;
      return applied;
    }
  }
  const termios next = WithFormat(current, dcb);
  (void)RetryInterrupted([&] { return sys.TcSetAttr(fd, TCSANOW, &next); });  // refusals are no failure
  return applied;
}

}  // namespace tidelnk::platform
