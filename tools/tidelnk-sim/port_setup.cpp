// Pty and serial port set-up for the substitute organiser.
#include "port_setup.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace tidelnk::sim {

namespace {

// Reads errno, so call it straight after the failing call, before a close or unlink can overwrite
// the reason.
std::string Why(const std::string& what) { return what + ": " + std::strerror(errno); }

bool SetNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// B0 stands for a rate that is not in the table. termios uses it to mean hang up, so it cannot
// clash with a real rate.
speed_t SpeedOf(unsigned rate) {
  switch (rate) {
    case 50: return B50;
    case 75: return B75;
    case 110: return B110;
    case 134: return B134;
    case 150: return B150;
    case 200: return B200;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 1800: return B1800;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    default: return B0;
  }
}

}  // namespace

// On failure, what was already opened stays in `port`; ClosePort releases it.
bool OpenPty(OpenedPort& port, std::string* error) {
  port.fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (port.fd < 0) {
    *error = Why("posix_openpt");
    return false;
  }
  char name[PATH_MAX];
  if (::grantpt(port.fd) != 0 || ::unlockpt(port.fd) != 0 || ::ptsname_r(port.fd, name, sizeof name) != 0) {
    *error = Why("pty set-up");
    return false;
  }
  port.path = name;
  // On Linux the master's reads fail with EIO while no slave is open, hence this hold. It can only
  // be opened after grantpt and unlockpt.
  port.slave_fd = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (port.slave_fd < 0) {
    *error = Why("open " + port.path);
    return false;
  }
  // Raw before anyone else sees the path: no echo, no line editing, no CR/LF mapping.
  termios tio{};
  if (::tcgetattr(port.slave_fd, &tio) != 0) {
    *error = Why("tcgetattr " + port.path);
    return false;
  }
  ::cfmakeraw(&tio);
  // CLOCAL ignores the modem lines and CREAD turns the receiver on.
  tio.c_cflag |= CLOCAL | CREAD;
  ::cfsetispeed(&tio, B9600);
  ::cfsetospeed(&tio, B9600);
  if (::tcsetattr(port.slave_fd, TCSANOW, &tio) != 0 || !SetNonBlocking(port.fd)) {
    *error = Why("pty set-up");
    return false;
  }
  // Watched only after the sim's own open above, so that one is not counted in other_opens. A
  // failed watch is no error: the pty still works, but with watch_fd at -1 no opens or closes are
  // seen.
  port.watch_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (port.watch_fd >= 0 && ::inotify_add_watch(port.watch_fd, name, IN_OPEN | IN_CLOSE) < 0) {
    ::close(port.watch_fd);
    port.watch_fd = -1;
  }
  return true;
}

bool OpenDevice(const std::string& path, unsigned rate, OpenedPort& port, std::string* error) {
  const speed_t speed = SpeedOf(rate);
  if (speed == B0) {
    *error = "a serial port cannot run at " + std::to_string(rate) + " baud";
    return false;
  }
  port.path = path;
  // O_NONBLOCK also keeps the open itself from waiting for a carrier, since CLOCAL is not set yet.
  port.fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (port.fd < 0) {
    *error = Why("open " + path);
    return false;
  }
  termios tio{};
  if (::tcgetattr(port.fd, &tio) != 0) {
    *error = Why("tcgetattr " + path);
    return false;
  }
  ::cfmakeraw(&tio);
  // Must follow cfmakeraw, which clears PARENB. CSTOPB off gives one stop bit, CRTSCTS off no
  // hardware flow control.
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | PARENB | PARODD | CREAD | CLOCAL;
  // With software flow control on, the bytes 11h and 13h inside binary data would be taken as XON
  // and XOFF.
  tio.c_iflag &= ~static_cast<tcflag_t>(INPCK | IXON | IXOFF);
  ::cfsetispeed(&tio, speed);
  ::cfsetospeed(&tio, speed);
  if (::tcsetattr(port.fd, TCSANOW, &tio) != 0) {
    *error = Why("tcsetattr " + path);
    return false;
  }
  ::tcflush(port.fd, TCIOFLUSH);
  return true;
}

// Reads until the queue is empty, which the non-blocking descriptor reports as an error. With
// watch_fd at -1 the first read fails and nothing happens.
void HandleSlaveEvents(OpenedPort& port) {
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t count = ::read(port.watch_fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= count;) {
      inotify_event event;
      std::memcpy(&event, buffer + at, sizeof event);
      // Records vary in size: the fixed part plus event.len bytes of name.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
      if (event.mask & IN_OPEN) ++port.other_opens;
      if (event.mask & IN_CLOSE) {
        // A descriptor opened before the watch can close without a counted open, so the count
        // stops at 0.
        if (port.other_opens > 0) --port.other_opens;
        ::ioctl(port.slave_fd, TIOCNXCL);
        // With two outside descriptors the first close leaves 1 and keeps the waiting bytes; the
        // second leaves 0 and drops them.
        if (port.other_opens == 0) ::tcflush(port.slave_fd, TCIFLUSH);
      }
    }
  }
}

bool MakeLink(const std::string& link, const std::string& target, std::string* error) {
  struct stat st {};
  // lstat looks at the link itself, so a link whose target is gone can still be replaced.
  if (::lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
    *error = link + " exists and is not a symbolic link";
    return false;
  }
  // Made beside it and renamed over it, so the link is never missing or half made.
  const std::string temp = link + ".tidelnk-sim-" + std::to_string(::getpid());
  ::unlink(temp.c_str());
  // symlink fails if the name exists, so a leftover of an earlier process with the same pid is
  // removed first.
  if (::symlink(target.c_str(), temp.c_str()) != 0) {
    *error = Why("symlink " + link);
    return false;
  }
  if (::rename(temp.c_str(), link.c_str()) != 0) {
    *error = Why("symlink " + link);
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

void RemoveLink(const std::string& link, const std::string& target) {
  char buffer[PATH_MAX];
  // readlink adds no NUL; one byte is kept back for it.
  const ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
  if (length < 0) return;
  buffer[length] = '\0';
  // A link that has since been pointed elsewhere, say by another sim, stays.
  if (target == buffer) ::unlink(link.c_str());
}

// Works on a half-opened port and may be called twice, as each descriptor is set to -1.
void ClosePort(OpenedPort& port) {
  for (int* fd : {&port.watch_fd, &port.slave_fd, &port.fd}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

}  // namespace tidelnk::sim
