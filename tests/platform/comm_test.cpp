// The comm driver on pseudo-terminals: naming, opening and locking, the byte queues, line
// settings, modem lines and errors.  One file, longer than most, because every case
// shares the pty fixture.
#include "platform/comm.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/comm_failure.h"
#include "platform/posix/comm_sys.h"
#include "platform/event_loop.h"
#include "support/pty_pair.h"
#include "support/temp_folder.h"
#include "support/virtual_clock.h"

namespace tidelnk::platform {
namespace {

using test::PtyPair;
using test::ScopedEnv;

// Tests the comm calls on a pseudo-terminal whose far end the test holds, so that bytes and line
// settings can be checked from outside the driver. The driver makes its system calls through a
// replaceable CommSys: a test installs its own with UseSys before opening the port, to inject
// errors, fake modem lines or record what was asked. Notifications go to a Target, and tests run
// the event loop with WaitFor, often with a condition that is never true just to let time pass.
// Timing tests use a virtual clock and compare exact milliseconds.
constexpr uint32_t GuardMs = 5000;  // hang guard only

// Puts a test's CommSys in place for one scope. Declare it after the object it points to: locals
// are destroyed in reverse order, so the driver lets go of the object before the object dies. It
// cannot be copied, because the destructor of a copy would take the replacement out too early.
class UseSys {
 public:
  explicit UseSys(CommSys& sys) { SetCommSys(&sys); }
  UseSys(const UseSys&) = delete;
  UseSys& operator=(const UseSys&) = delete;
  ~UseSys() { SetCommSys(nullptr); }
};

// The real calls, with the faults a test asks for.
class FaultySys : public CommSys {
 public:
  std::vector<std::string> opened;
  std::function<int(const char*)> open_fault;       // errno to fail with, 0 for the real call
  std::function<int(int fd)> getattr_fault;
  std::function<int(const termios&)> setattr_fault;
  std::function<int()> flock_fault;
  std::function<int()> read_fault;
  std::function<int()> write_fault;
  size_t write_limit = SIZE_MAX;  // longest write the device takes at once
  std::optional<termios> last_set;
  int setattrs = 0, closes = 0;
  int lines = 0;
  serial_icounter_struct counts{};
  bool fake_lines = false;
  // TIOCMIWAIT as a driver that has it: blocks until Pulse(), or until a signal interrupts it
  // (unless `signals_end_wait` is false: then it goes on waiting after each one).
  bool modem_wait = false;
  std::atomic<bool> signals_end_wait{true};
  int pulse_fd = ::eventfd(0, EFD_CLOEXEC);
  std::atomic<int> waits{0}, interrupted{0}, returned{0}, refused{0}, looks{0};
  std::mutex lines_mutex;  // lines and counts, which the waiter thread reads too
  // The serial settings of the driver (TIOCGSERIAL/TIOCSSERIAL); none: a device without them.
  std::optional<int> serial_flags;
  int setserial_error = 0;

  ~FaultySys() override { ::close(pulse_fd); }
  // Holds the mutex over the whole change, so the waiter sees a line and its counter move
  // together, as when DSR goes on and its count rises by one. The change must not lock lines_mutex
  // itself: the mutex is not recursive.
  void Change(const std::function<void(FaultySys&)>& change) {
    std::lock_guard lock(lines_mutex);
    change(*this);
  }
  void Pulse() {
    const uint64_t one = 1;
    EXPECT_EQ(::write(pulse_fd, &one, sizeof one), 8);
  }

  int Open(const char* path, int flags) override {
    opened.emplace_back(path);
    if (open_fault) {
      if (const int e = open_fault(path); e != 0) return Fail(e);
    }
    return CommSys::Open(path, flags);
  }
  int Close(int fd) override {
    ++closes;
    return CommSys::Close(fd);
  }
  ptrdiff_t Read(int fd, void* buffer, size_t count) override {
    if (read_fault) {
      if (const int e = read_fault(); e != 0) return Fail(e);
    }
    return CommSys::Read(fd, buffer, count);
  }
  ptrdiff_t Write(int fd, const void* buffer, size_t count) override {
    if (write_fault) {
      if (const int e = write_fault(); e != 0) return Fail(e);
    }
    return CommSys::Write(fd, buffer, std::min(count, write_limit));
  }
  int Ioctl(int fd, unsigned long request, void* arg) override {
    if (fake_lines && request == TIOCMGET) {
      std::lock_guard lock(lines_mutex);
      ++looks;
      *static_cast<int*>(arg) = lines;
      return 0;
    }
    if (fake_lines && request == TIOCGICOUNT) {
      std::lock_guard lock(lines_mutex);
      *static_cast<serial_icounter_struct*>(arg) = counts;
      return 0;
    }
    if (fake_lines && request == TIOCMIWAIT) {
      if (!modem_wait) {  // a driver that cannot wait for its lines: they are polled
        ++refused;
        return Fail(ENOTTY);
      }
      ++waits;
      // A blocking read, which a signal ends as it ends TIOCMIWAIT: with EINTR, unless its
      // handler has SA_RESTART (the wait goes on) or it is ignored (it never comes).
      uint64_t count = 0;
      ssize_t n = ::read(pulse_fd, &count, sizeof count);
      while (n < 0 && errno == EINTR && !signals_end_wait) {
        ++interrupted;
        n = ::read(pulse_fd, &count, sizeof count);
      }
      const int error = errno;
      if (n < 0) ++interrupted;
      ++returned;  // the last use of this object: a waiter left behind may end after the test
      return n < 0 ? Fail(error) : 0;
    }
    if (request == TIOCGSERIAL || request == TIOCSSERIAL) {
      if (!serial_flags) return Fail(ENOTTY);
      auto& serial = *static_cast<serial_struct*>(arg);
      if (request == TIOCGSERIAL) {
        serial = serial_struct{};
        serial.flags = *serial_flags;
        return 0;
      }
      if (setserial_error != 0) return Fail(setserial_error);
      serial_flags = serial.flags;
      return 0;
    }
    return CommSys::Ioctl(fd, request, arg);
  }
  int TcGetAttr(int fd, termios* attr) override {
    if (getattr_fault) {
      if (const int e = getattr_fault(fd); e != 0) return Fail(e);
    }
    return CommSys::TcGetAttr(fd, attr);
  }
  int TcSetAttr(int fd, int action, const termios* attr) override {
    ++setattrs;
    if (setattr_fault) {
      if (const int e = setattr_fault(*attr); e != 0) return Fail(e);
    }
    last_set = *attr;
    return CommSys::TcSetAttr(fd, action, attr);
  }
  int Flock(int fd, int operation) override {
    if (flock_fault) {
      if (const int e = flock_fault(); e != 0) return Fail(e);
    }
    return CommSys::Flock(fd, operation);
  }

 private:
  // Reports an error the way the system calls do, with errno set and -1 returned, so the driver
  // takes its normal error path.
  static int Fail(int e) {
    errno = e;
    return -1;
  }
};

// A device whose every call succeeds but whose descriptor is not open: as if it had been
// closed behind the driver's back.
class PhantomSys : public CommSys {
 public:
  int closes = 0;
  // No descriptor is opened behind this number, so whatever uses it without going through CommSys,
  // such as the event loop when asked to watch it, meets a descriptor that does not exist.
  int Open(const char*, int) override { return 1000; }
  int Close(int) override { return ++closes, 0; }
  ptrdiff_t Read(int, void*, size_t) override { return 0; }
  ptrdiff_t Write(int, const void*, size_t count) override { return static_cast<ptrdiff_t>(count); }
  int Ioctl(int, unsigned long, void*) override { return 0; }
  int TcGetAttr(int, termios* attr) override { return *attr = termios{}, 0; }
  int TcSetAttr(int, int, const termios*) override { return 0; }
  int Flock(int, int) override { return 0; }
};

// Records the notifications it gets and runs an optional handler for each.
class Target : public MessageTarget {
 public:
  std::vector<uint32_t> codes;
  std::vector<uint16_t> queued_at_receive;  // cbInQue as each CN_RECEIVE came
  // Set this before enabling notifications: WindowProc compares it with the port number in wparam
  // and uses it to ask for the queue count.
  int16_t id = -1;
  std::function<void(uint32_t code)> on_notify;

  // The order matters: the code is recorded first, then the queue count is taken, and the handler
  // runs last. A handler that reads the port would otherwise empty the queue before it was
  // counted.
  int32_t WindowProc(uint16_t message, uint16_t wparam, uint32_t lparam) override {
    if (message != WM_COMMNOTIFY) return 0;
    EXPECT_EQ(wparam, static_cast<uint16_t>(id));
    codes.push_back(lparam);
    if (lparam == CN_RECEIVE) {
      COMSTAT stat;
      // This also clears the pending error codes, so a test that checks errors cannot expect to
      // find those that were waiting when a CN_RECEIVE came.
      GetCommError(id, &stat);
      queued_at_receive.push_back(stat.cbInQue);
    }
    if (on_notify) on_notify(lparam);
    return 0;
  }
  int Count(uint32_t code) const { return static_cast<int>(std::count(codes.begin(), codes.end(), code)); }
};

class CommTest : public ::testing::Test {
 protected:
  // COM1 on the pty; the id, or a failed assertion.
  int16_t OpenPty(uint16_t in = 2048, uint16_t out = 2048) {
    const int16_t id = OpenComm("COM1:", in, out);
    // An ASSERT cannot be used in a function that returns a value, so this marks the failure and
    // goes on. Callers that need the port check the id again with ASSERT_GE.
    EXPECT_GE(id, 0);
    if (id >= 0) opened_.push_back(id);
    return id;
  }
  // Runs after the locals of the test body are gone, so ports still listed here are closed when
  // UseSys has already withdrawn its CommSys. A test that closes a port itself clears opened_, or
  // that id would be closed a second time. The device map outlives a test and has to be emptied
  // for the next one.
  void TearDown() override {
    for (int16_t id : opened_) CloseComm(id);
    SetCommDeviceMap({});
  }
  // Reads what waits, pumping the loop, until `want` bytes have come.
  std::vector<uint8_t> ReadAll(int16_t id, size_t want) {
    std::vector<uint8_t> got;
    WaitFor(GuardMs, [&] {
      uint8_t buf[256];
      const int16_t n = ReadComm(id, buf, sizeof buf);
      // A negative result still means that many bytes were delivered, so the magnitude is what
      // counts. The last read may bring more than `want`, and after a time-out the caller gets
      // what had come so far.
      got.insert(got.end(), buf, buf + std::abs(n));
      return got.size() >= want;
    });
    return got;
  }

  test::TempFolder scratch_{"comm-test-"};
  PtyPair pty_;
  // Members are built in the order they are declared, so pty_ must stay above this line, which
  // needs its path.
  ScopedEnv com1_{"TIDELNK_COM1", pty_.SlavePath()};
  std::vector<int16_t> opened_;
};

std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  // 13 and 256 have no common factor, so the values repeat only after 256 bytes: 1, 14, 27 and so
  // on, with index 20 giving 261, stored as 5. A lost, doubled or swapped byte therefore shows in
  // a comparison.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 13 + 1);
  return bytes;
}

// A notification handler that reads up to `chunk` bytes at each CN_RECEIVE and adds them to `got`.
std::function<void(uint32_t)> ReadEachReceive(int16_t id, int16_t chunk, std::vector<uint8_t>& got) {
  // `got` is held by reference and must outlive the handler. There is one read per notification,
  // so a chunk smaller than what is queued leaves bytes behind on purpose.
  return [id, chunk, &got](uint32_t code) {
    if (code != CN_RECEIVE) return;
    std::vector<uint8_t> buf(static_cast<size_t>(chunk));
    const int16_t n = ReadComm(id, buf.data(), chunk);
    got.insert(got.end(), buf.begin(), buf.begin() + std::abs(n));
  };
}

TEST_F(CommTest, NamesMapToDevicesEnvironmentFirst) {
  // COM4 is in the map and in the environment, and the environment wins. A port named in neither
  // gets the serial device numbered one lower, so COM3 becomes /dev/ttyS2.
  SetCommDeviceMap({{2, "/x/map2"}, {4, "/x/map4"}, {6, ""}});
  ScopedEnv env4("TIDELNK_COM4", "/x/env4");
  ScopedEnv env5("TIDELNK_COM5", "/x/env5");
  FaultySys sys;
  // With every open failing, a bad name and a missing device both give IE_BADID. The recorded
  // paths are what tells them apart.
  sys.open_fault = [](const char*) { return ENOENT; };
  UseSys use(sys);

  struct Case {
    const char* name;
    const char* path;  // null: refused without opening anything
  };
  const Case cases[] = {
      {"COM2:", "/x/map2"},   {"com2", "/x/map2"},    {"COM4:", "/x/env4"}, {"COM5:", "/x/env5"},
      {"COM3:", "/dev/ttyS2"}, {"COM6:", "/dev/ttyS5"}, {"COM9:", "/dev/ttyS8"}, {"COM0:", nullptr},
      {"COM10:", nullptr},
      {"LPT1:", nullptr},     {"COM", nullptr},        {"", nullptr},        {"COM1::", nullptr},
      {"XCOM1", nullptr},     {"COMA:", nullptr},
  };
  for (const Case& c : cases) {
    sys.opened.clear();
    EXPECT_EQ(OpenComm(c.name, 64, 64), IE_BADID) << c.name;
    if (c.path != nullptr) {
      EXPECT_EQ(sys.opened, std::vector<std::string>{c.path}) << c.name;
    } else {
      EXPECT_TRUE(sys.opened.empty()) << c.name;
    }
  }
  // A new map replaces the old one as a whole.
  SetCommDeviceMap({{3, "/x/map3"}});
  EXPECT_EQ(CommDevicePath(3), "/x/map3");
  EXPECT_EQ(CommDevicePath(2), "/dev/ttyS1");
  EXPECT_EQ(CommDevicePath(4), "/x/env4");
}

TEST_F(CommTest, OpenFailuresGiveTheirCodesAndLeaveNothingOpen) {
  struct Case {
    const char* what;
    std::function<void(FaultySys&)> arrange;
    int16_t result;
  };
  const Case cases[] = {
      {"held with TIOCEXCL", [](FaultySys& s) { s.open_fault = [](const char*) { return EBUSY; }; }, IE_OPEN},
      {"no permission", [](FaultySys& s) { s.open_fault = [](const char*) { return EACCES; }; }, IE_HARDWARE},
      {"no hardware", [](FaultySys& s) { s.open_fault = [](const char*) { return ENXIO; }; }, IE_HARDWARE},
      {"not a terminal", [](FaultySys& s) { s.getattr_fault = [](int) { return ENOTTY; }; }, IE_HARDWARE},
      {"locked by another program", [](FaultySys& s) { s.flock_fault = [] { return EWOULDBLOCK; }; }, IE_OPEN},
      {"raw mode refused", [](FaultySys& s) { s.setattr_fault = [](const termios&) { return EIO; }; }, IE_DEFAULT},
  };
  for (const Case& c : cases) {
    FaultySys sys;
    c.arrange(sys);
    UseSys use(sys);
    EXPECT_EQ(OpenComm("COM1:", 64, 64), c.result) << c.what;
    // There is a descriptor to give back only if the open itself went through. The lock, terminal
    // and raw mode faults come later, so each of them must lead to exactly one close.
    const bool got_fd = sys.open_fault == nullptr;
    EXPECT_EQ(sys.closes, got_fd ? 1 : 0) << c.what;
  }
  // Opens without trouble but is no terminal, so this refusal comes from the real calls and not
  // from an injected fault.
  ScopedEnv null_device("TIDELNK_COM1", "/dev/null");
  EXPECT_EQ(OpenComm("COM1:", 64, 64), IE_HARDWARE);
  // null_device is still in scope, so COM1 has to be pointed at the pty again; otherwise the zero
  // queue sizes below would not be the reason for the refusal.
  ScopedEnv com1("TIDELNK_COM1", pty_.SlavePath());
  EXPECT_EQ(OpenComm("COM1:", 0, 64), IE_MEMORY);
  EXPECT_EQ(OpenComm("COM1:", 64, 0), IE_MEMORY);
  // A descriptor that the event loop refuses to watch: the port cannot work, so it is no port.
  {
    PhantomSys phantom;
    UseSys use(phantom);
    EXPECT_EQ(OpenComm("COM1:", 64, 64), IE_HARDWARE);
    EXPECT_EQ(phantom.closes, 1);
  }
  // Nothing of the failures above holds the device or an id.
  EXPECT_EQ(OpenPty(), 0);
}

TEST_F(CommTest, TheSameDeviceOpensOnceInThisProcess) {
  const int16_t id = OpenPty();
  ASSERT_GE(id, 0);
  EXPECT_LT(id, 16);
  EXPECT_EQ(OpenComm("COM1:", 64, 64), IE_OPEN);
  // Under another name too.
  const auto link = scratch_.path() / "link-to-pty";
  // The path differs but the device is the same, so comparing names would not be enough to notice
  // that it is in use.
  std::filesystem::create_symlink(pty_.SlavePath(), link);
  ScopedEnv com2("TIDELNK_COM2", link.string());
  EXPECT_EQ(OpenComm("COM2:", 64, 64), IE_OPEN);

  EXPECT_EQ(CloseComm(id), 0);
  opened_.clear();
  EXPECT_EQ(CloseComm(id), IE_NOPEN);
  const int16_t again = OpenPty();
  EXPECT_EQ(again, id);  // the smallest free id
}

TEST_F(CommTest, LineSettingsReachTheDevice) {
  FaultySys sys;
  UseSys use(sys);
  const int16_t id = OpenPty();
  ASSERT_GE(id, 0);
  struct Case {
    const char* what;
    std::function<void(DCB&)> change;
    // The masks pick the bits a case is about; the values beside them are what those bits must be.
    // A mask of 0 checks nothing. The CTS case also masks IXON and IXOFF and expects 0, so
    // hardware flow control must not bring XON/XOFF with it.
    tcflag_t cflag_mask, cflag;
    tcflag_t iflag_mask, iflag;
  };
  // PARENB turns parity on, PARODD chooses odd, and CMSPAR makes the bit constant: with PARODD it
  // is mark, without it space. All three are compared, so a bit left over from the case before is
  // noticed.
  const tcflag_t parity_bits = PARENB | PARODD | CMSPAR;
  const Case cases[] = {
      {"odd", [](DCB& d) { d.Parity = ODDPARITY; }, parity_bits, PARENB | PARODD, 0, 0},
      {"even", [](DCB& d) { d.Parity = EVENPARITY; }, parity_bits, PARENB, 0, 0},
      {"mark", [](DCB& d) { d.Parity = MARKPARITY; }, parity_bits, PARENB | PARODD | CMSPAR, 0, 0},
      {"space", [](DCB& d) { d.Parity = SPACEPARITY; }, parity_bits, PARENB | CMSPAR, 0, 0},
      {"none", [](DCB& d) { d.Parity = NOPARITY; }, parity_bits, 0, 0, 0},
      {"5 bits", [](DCB& d) { d.ByteSize = 5; }, CSIZE, CS5, 0, 0},
      {"7 bits", [](DCB& d) { d.ByteSize = 7; }, CSIZE, CS7, 0, 0},
      {"1.5 stop bits", [](DCB& d) { d.StopBits = ONE5STOPBITS; }, CSTOPB, CSTOPB, 0, 0},
      {"2 stop bits", [](DCB& d) { d.StopBits = TWOSTOPBITS; }, CSTOPB, CSTOPB, 0, 0},
      {"CTS flow", [](DCB& d) { d.Flags |= fOutxCtsFlow; }, CRTSCTS, CRTSCTS, IXON | IXOFF, 0},
      {"RTS flow", [](DCB& d) { d.Flags |= fRtsflow; }, CRTSCTS, CRTSCTS, IXON | IXOFF, 0},
      {"XON/XOFF out", [](DCB& d) { d.Flags |= fOutX; }, CRTSCTS, 0, IXON | IXOFF, IXON},
      {"XON/XOFF in", [](DCB& d) { d.Flags |= fInX; }, CRTSCTS, 0, IXON | IXOFF, IXOFF},
      {"parity check", [](DCB& d) { d.Flags |= fParity; }, 0, 0, INPCK, INPCK},
  };
  for (const Case& c : cases) {
    DCB dcb;
    ASSERT_EQ(GetCommState(id, dcb), 0);
    // Each case starts from 8 data bits, no parity and one stop bit, so the single change it makes
    // is what the masks see.
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.Flags = fBinary;
    c.change(dcb);
    sys.last_set.reset();
    ASSERT_EQ(SetCommState(dcb), 0) << c.what;
    ASSERT_TRUE(sys.last_set.has_value()) << c.what;
    // Checks what the driver asked for and not what the pty kept: a Linux pty goes back to 8 data
    // bits without parity whatever it is told.
    EXPECT_EQ(sys.last_set->c_cflag & c.cflag_mask, c.cflag) << c.what;
    EXPECT_EQ(sys.last_set->c_iflag & c.iflag_mask, c.iflag) << c.what;
    DCB back;
    GetCommState(id, back);
    EXPECT_EQ(back.Parity, dcb.Parity) << c.what;
    EXPECT_EQ(back.Flags, dcb.Flags) << c.what;
  }
}

TEST_F(CommTest, SpeedsByCodeAndByNumber) {
  const int16_t id = OpenPty();
  ASSERT_GE(id, 0);
  struct Case {
    uint16_t baud;
    // A rate without a B constant of its own, such as 14400 or 56000, leaves just CBAUDEX in the
    // speed bits. The DCB field has 16 bits and cannot hold 256000 as a number, which is why the
    // codes exist beside plain rates.
    speed_t expected;  // CBAUDEX alone: the arbitrary-rate interface (BOTHER)
  };
  const Case cases[] = {
      {CBR_110, B110},     {CBR_38400, B38400}, {19200, B19200},      {1200, B1200},
      {CBR_14400, CBAUDEX}, {14400, CBAUDEX},    {CBR_56000, CBAUDEX}, {CBR_256000, CBAUDEX},
      {CBR_9600, B9600},
  };
  for (const Case& c : cases) {
    DCB dcb;
    GetCommState(id, dcb);
    dcb.BaudRate = c.baud;
    EXPECT_EQ(SetCommState(dcb), 0) << c.baud;
    const termios attr = pty_.SlaveSettings();
    EXPECT_EQ(attr.c_cflag & CBAUD, c.expected) << c.baud;
  }
}

TEST_F(CommTest, RefusedSettingsLeaveTheLineAsItWas) {
  FaultySys sys;
  UseSys use(sys);
  const int16_t id = OpenPty();
  ASSERT_GE(id, 0);
  DCB original;
  GetCommState(id, original);
  const termios before = pty_.SlaveSettings();

  struct Case {
    const char* what;
    std::function<void(DCB&)> change;
    int16_t result;
  };
  const Case cases[] = {
      {"4 data bits", [](DCB& d) { d.ByteSize = 4; }, IE_BYTESIZE},
      {"9 data bits", [](DCB& d) { d.ByteSize = 9; }, IE_BYTESIZE},
      {"parity 5", [](DCB& d) { d.Parity = 5; }, IE_DEFAULT},
      {"stop bits 3", [](DCB& d) { d.StopBits = 3; }, IE_DEFAULT},
      {"unknown code", [](DCB& d) { d.BaudRate = 0xFF19; }, IE_BAUDRATE},
      {"rate 0", [](DCB& d) { d.BaudRate = 0; }, IE_BAUDRATE},
  };
  for (const Case& c : cases) {
    DCB dcb = original;
    dcb.Parity = EVENPARITY;  // changed along with it, and not applied either
    c.change(dcb);
    const int setattrs = sys.setattrs;
    EXPECT_EQ(SetCommState(dcb), c.result) << c.what;
    // The same count as before means that the values were checked before the device was touched.
    EXPECT_EQ(sys.setattrs, setattrs) << c.what;
  }

  // A device that refuses the speed: nothing else changes with it.
  sys.setattr_fault = [](const termios& attr) { return cfgetospeed(&attr) != B9600 ? EINVAL : 0; };
  DCB faster = original;
  faster.BaudRate = CBR_19200;
  faster.Parity = EVENPARITY;
  faster.StopBits = TWOSTOPBITS;
  EXPECT_EQ(SetCommState(faster), IE_BAUDRATE);
  const termios after = pty_.SlaveSettings();
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  DCB now;
  GetCommState(id, now);
  EXPECT_EQ(now.BaudRate, original.BaudRate);
  EXPECT_EQ(now.Parity, original.Parity);
  EXPECT_EQ(now.StopBits, original.StopBits);

  // Refusals of the other settings are not failures.
  sys.setattr_fault = [](const termios&) { return EINVAL; };
  DCB parity = original;
  parity.Parity = MARKPARITY;
  // The speed is unchanged here, so the same EINVAL that was fatal for a new speed is tolerated.
  EXPECT_EQ(SetCommState(parity), 0);
  DCB bad_id = original;
  bad_id.Id = 15;
  EXPECT_EQ(SetCommState(bad_id), IE_NOPEN);
}

TEST_F(CommTest, ANewSpeedWhoseSettingsCannotBeReadBackIsReported) {
  struct Case {
    uint16_t baud;
    speed_t speed;     // on the line afterwards (CBAUDEX: the arbitrary-rate interface)
    // 19200 has a B constant and goes through tcsetattr once. 14400 is set with an ioctl, which
    // setattrs does not count.
    int speed_setattrs;  // tcsetattr calls the speed takes
  };
  for (const Case c : {Case{CBR_19200, B19200, 1}, Case{CBR_14400, CBAUDEX, 0}}) {
    FaultySys sys;
    UseSys use(sys);
    const int16_t id = OpenPty();
    ASSERT_GE(id, 0);
    DCB original;
    GetCommState(id, original);
    int reads = 0;
    // The hook is set after the open, so the count starts with SetCommState. The first read,
    // before the speed is set, succeeds; the second fails; later ones succeed again.
    sys.getattr_fault = [&](int) { return ++reads == 2 ? EIO : 0; };  // the read after the speed
    DCB dcb = original;
    dcb.BaudRate = c.baud;
    dcb.ByteSize = 7;
    const int setattrs = sys.setattrs;
    EXPECT_EQ(SetCommState(dcb), IE_HARDWARE) << c.baud;
    EXPECT_EQ(sys.setattrs - setattrs, c.speed_setattrs) << "nothing but the speed reaches the line";
    EXPECT_EQ(pty_.SlaveSettings().c_cflag & CBAUD, c.speed) << c.baud;
    DCB now;
    GetCommState(id, now);
    // What the driver reports must match the line: the speed got there before the failure and the
    // 7 data bits did not, so one is new and the other old.
    EXPECT_EQ(now.BaudRate, c.baud) << "the speed stands";
    EXPECT_EQ(now.ByteSize, original.ByteSize) << "the rest was not applied";

    // Once the device answers again, the same settings go through.
    sys.getattr_fault = nullptr;
    sys.last_set.reset();
    EXPECT_EQ(SetCommState(dcb), 0) << c.baud;
    ASSERT_TRUE(sys.last_set.has_value());
    EXPECT_EQ(sys.last_set->c_cflag & CSIZE, CS7) << c.baud;
    GetCommState(id, now);
    EXPECT_EQ(now.ByteSize, 7) << c.baud;
    CloseComm(id);
    opened_.clear();
  }
}

TEST_F(CommTest, CallsOnAPortThatIsNotOpen) {
  uint8_t buf[4] = {};
  DCB dcb;
  COMSTAT stat;
  // Anything but zero, to show that GetCommError clears the structure even for a port that is not
  // open.
  stat.cbInQue = 7;
  // Ids run from 0 to 15, so this takes a value on both sides of the range, two free ids inside
  // it, and the largest possible one.
  for (const int16_t id : {int16_t{-1}, int16_t{3}, int16_t{15}, int16_t{16}, int16_t{INT16_MAX}}) {
    EXPECT_EQ(ReadComm(id, buf, 4), 0);
    EXPECT_EQ(WriteComm(id, buf, 4), WriteRefused);
    EXPECT_EQ(GetCommError(id, &stat), CE_MODE);
    EXPECT_EQ(stat.cbInQue, 0);
    EXPECT_EQ(GetCommState(id, dcb), IE_NOPEN);
    EXPECT_EQ(CloseComm(id), IE_NOPEN);
    EXPECT_EQ(GetCommEventMask(id, 0xFFFF), 0);
    SetCommEventMask(id, 0xFFFF);
    EXPECT_FALSE(EnableCommNotification(id, nullptr, 1, 1));
  }
  const int16_t id = OpenPty();
  // On an open port a null buffer or a count that is not positive moves nothing and gives 0, which
  // differs from the WriteRefused of a closed port.
  EXPECT_EQ(ReadComm(id, nullptr, 4), 0);
  EXPECT_EQ(ReadComm(id, buf, -4), 0);
  EXPECT_EQ(WriteComm(id, nullptr, 4), 0);
  EXPECT_EQ(WriteComm(id, buf, -4), 0);
  EXPECT_EQ(WriteComm(id, buf, 0), 0);
}

TEST_F(CommTest, AFullOutputQueueTakesWhatFits) {
  FaultySys sys;
  sys.write_fault = [] { return EAGAIN; };  // the device takes nothing for now
  UseSys use(sys);
  const int16_t id = OpenPty(64, 16);
  ASSERT_GE(id, 0);
  const std::vector<uint8_t> data = Pattern(10);
  EXPECT_EQ(WriteComm(id, data.data(), 10), 10);
  // 10 of the 16 places are taken, so 6 more bytes fit. The negative sign says the write was cut
  // short and the magnitude how much was taken. With no room left, the next write is refused as a
  // whole.
  EXPECT_EQ(WriteComm(id, data.data(), 10), -6);
  EXPECT_EQ(WriteComm(id, data.data(), 5), WriteRefused);
  COMSTAT stat;
  EXPECT_EQ(GetCommError(id, &stat), CE_TXFULL);
  EXPECT_EQ(stat.cbOutQue, 16);
  EXPECT_EQ(GetCommError(id, &stat), 0);  // cleared by reading it

  // Once the device takes bytes again, the queue goes out in order.
  sys.write_fault = nullptr;
  std::vector<uint8_t> expected = data;
  // The first write in full and the 6 bytes taken from the second. Nothing of the refused third
  // write may appear.
  expected.insert(expected.end(), data.begin(), data.begin() + 6);
  WaitFor(GuardMs, [&] {
    GetCommError(id, &stat);
    return stat.cbOutQue == 0;
  });
  EXPECT_EQ(pty_.ReadFor(GuardMs, expected.size()), expected);
}

TEST_F(CommTest, ShortWritesQueueTheRest) {
  FaultySys sys;
  sys.write_limit = 3;
  int calls = 0;
  // Odd calls go through and even ones find the device busy. The first write takes 3 bytes and the
  // next gets EAGAIN, so 100 - 3 = 97 stay queued and the loop has to send them 3 at a time.
  sys.write_fault = [&] { return ++calls % 2 == 0 ? EAGAIN : 0; };
  UseSys use(sys);
  const int16_t id = OpenPty();
  ASSERT_GE(id, 0);
  const std::vector<uint8_t> data = Pattern(100);
  EXPECT_EQ(WriteComm(id, data.data(), 100), 100);
  COMSTAT stat;
  GetCommError(id, &stat);
  EXPECT_EQ(stat.cbOutQue, 97);
  WaitFor(GuardMs, [&] {
    GetCommError(id, &stat);
    return stat.cbOutQue == 0;
  });
  EXPECT_EQ(pty_.ReadFor(GuardMs, data.size()), data);
}

// Every call is interrupted once before it goes through.
class InterruptingSys : public CommSys {
 public:
  std::map<std::string, int> interrupted;
  int Open(const char* path, int flags) override { return Once("open") ? -1 : CommSys::Open(path, flags); }
  ptrdiff_t Read(int fd, void* buffer, size_t count) override {
    return Once("read") ? -1 : CommSys::Read(fd, buffer, count);
  }
  ptrdiff_t Write(int fd, const void* buffer, size_t count) override {
    return Once("write") ? -1 : CommSys::Write(fd, buffer, count);
  }
  int Ioctl(int fd, unsigned long request, void* arg) override {
    return Once("ioctl") ? -1 : CommSys::Ioctl(fd, request, arg);
  }
  int TcGetAttr(int fd, termios* attr) override { return Once("tcgetattr") ? -1 : CommSys::TcGetAttr(fd, attr); }
  int TcSetAttr(int fd, int action, const termios* attr) override {
    return Once("tcsetattr") ? -1 : CommSys::TcSetAttr(fd, action, attr);
  }
  // Close has no override and so is not interrupted. On Linux a close that returns EINTR has
  // already released the descriptor, and trying again could close one that was opened since.
  int Flock(int fd, int operation) override { return Once("flock") ? -1 : CommSys::Flock(fd, operation); }

 private:
  // True (with EINTR) on every other call of each kind.
  bool Once(const std::string& call) {
    // Flips the flag and then tests it: the first call of a kind is interrupted, the second goes
    // through, the third is interrupted again. The ioctl requests share one flag.
    if (pending_[call] = !pending_[call]; pending_[call]) {
      ++interrupted[call];
      errno = EINTR;
      return true;
    }
    return false;
  }
  std::map<std::string, bool> pending_;
};

TEST_F(CommTest, InterruptedCallsAreRetried) {
  InterruptingSys sys;
  UseSys use(sys);
  const int16_t id = OpenPty();
  ASSERT_GE(id, 0);
  DCB dcb;
  GetCommState(id, dcb);
  dcb.BaudRate = CBR_19200;
  EXPECT_EQ(SetCommState(dcb), 0);
  // SlaveSettings() returns a temporary, whose address cannot be taken directly. The cast to a
  // const reference makes that possible, and the temporary lives until the end of the statement.
  EXPECT_EQ(cfgetospeed(&static_cast<const termios&>(pty_.SlaveSettings())), B19200);

  const std::vector<uint8_t> out = Pattern(40);
  EXPECT_EQ(WriteComm(id, out.data(), 40), 40);
  EXPECT_EQ(pty_.ReadFor(GuardMs, out.size()), out);
  const std::vector<uint8_t> in = Pattern(30);
  pty_.WriteAll(in);
  EXPECT_EQ(ReadAll(id, in.size()), in);
  EXPECT_EQ(GetCommError(id, nullptr), 0);
  // Shows that each kind of call really met an interruption; otherwise the test could pass without
  // trying a retry.
  for (const char* call : {"open", "read", "write", "ioctl", "tcgetattr", "tcsetattr", "flock"}) {
    EXPECT_GT(sys.interrupted[call], 0) << call;
  }
}

TEST_F(CommTest, AnIoErrorIsAVanishedDevice) {
  test::VirtualClock clock;
  test::UseVirtualClock use_clock(clock);
  for (const bool on_read : {true, false}) {
    FaultySys sys;
    UseSys use(sys);
    const int16_t id = OpenPty();
    ASSERT_GE(id, 0);
    Target target;
    target.id = id;
    // CN_EVENT must come for a lost device even though no event was asked for.
    EnableCommNotification(id, &target, 1024, 0);  // the event mask stays empty
    if (on_read) {
      sys.read_fault = [] { return EIO; };
      // The read fault can strike only when the driver reads, so a byte has to be waiting at the
      // device.
      pty_.WriteAll("x");
      WaitFor(GuardMs, [&] { return target.Count(CN_EVENT) > 0; });
    } else {
      sys.write_fault = [] { return EIO; };
      const uint8_t byte = 1;
      EXPECT_LT(WriteComm(id, &byte, 1), 0);
    }
    // Gives a second notification time to come, so that the count of exactly one means something.
    WaitFor(10, [] { return false; });
    EXPECT_EQ(target.Count(CN_EVENT), 1) << on_read;
    EXPECT_EQ(GetCommError(id, nullptr) & CE_IOE, CE_IOE) << on_read;
    EXPECT_EQ(GetCommError(id, nullptr) & CE_IOE, CE_IOE) << "stays while the device is gone";
    uint8_t buf[4];
    EXPECT_EQ(ReadComm(id, buf, 4), 0);
    EXPECT_EQ(WriteComm(id, buf, 4), WriteRefused);
    DCB dcb;
    GetCommState(id, dcb);
    EXPECT_EQ(SetCommState(dcb), IE_HARDWARE);
    // Nothing is watched any more: an idle wait does not spin.
    const int before = clock.BlockCalls();
    WaitFor(300, [] { return false; });
    // A descriptor with a hang-up or an error reports itself ready at once. Were it still watched,
    // the loop would wake over and over during these 300 ms instead of blocking a few times.
    EXPECT_LE(clock.BlockCalls() - before, 3) << on_read;
    CloseComm(id);
    opened_.clear();
  }
}

TEST_F(CommTest, AFullInputQueueLeavesTheRestWithTheDevice) {
  const int16_t id = OpenPty(16, 64);
  ASSERT_GE(id, 0);
  const std::vector<uint8_t> data = Pattern(40);
  pty_.WriteAll(data);
  COMSTAT stat;
  WaitFor(GuardMs, [&] {
    GetCommError(id, &stat);
    return stat.cbInQue == 16;
  });
  // The queue is full and 24 bytes remain. This extra time lets the driver go wrong, by dropping
  // them or reporting an overflow, before the checks.
  WaitFor(20, [] { return false; });
  EXPECT_EQ(GetCommError(id, &stat), 0);  // no overflow: the kernel holds the rest
  EXPECT_EQ(stat.cbInQue, 16);
  EXPECT_EQ(ReadAll(id, data.size()), data);
}

TEST_F(CommTest, BytesLeftBehindNotifyAgainWithoutDuplicates) {
  const int16_t id = OpenPty();
  ASSERT_GE(id, 0);
  Target target;
  target.id = id;
  std::vector<uint8_t> got;
  target.on_notify = ReadEachReceive(id, 10, got);  // ten at a time
  EnableCommNotification(id, &target, 1024, 0);
  const std::vector<uint8_t> data = Pattern(100);
  pty_.WriteAll(data);
  WaitFor(GuardMs, [&] { return got.size() >= data.size(); });
  WaitFor(50, [] { return false; });
  EXPECT_EQ(got, data);
  // 100 bytes at ten a read make ten notifications. The wait before this would have let in an
  // eleventh for an empty queue.
  EXPECT_EQ(target.Count(CN_RECEIVE), 10);
  for (uint16_t queued : target.queued_at_receive) EXPECT_GT(queued, 0);

  // A read outside any notification that leaves bytes behind: they notify as well.
  target.on_notify = nullptr;
  pty_.WriteAll(data);
  WaitFor(GuardMs, [&] { return target.Count(CN_RECEIVE) == 11; });
  uint8_t buf[30];
  EXPECT_EQ(ReadComm(id, buf, 30), 30);
  WaitFor(GuardMs, [&] { return target.Count(CN_RECEIVE) == 12; });
  // The eleventh notification was left unread. Reading 30 of the 100 bytes leaves 70, and that
  // read brings the twelfth. With no further read there is no further notification, though bytes
  // still wait.
  EXPECT_EQ(target.queued_at_receive.back(), 70);
  WaitFor(50, [] { return false; });
  EXPECT_EQ(target.Count(CN_RECEIVE), 12);
}

TEST_F(CommTest, ReceiveThresholdsOfAnyValueDeliverEverything) {
  // Zero and negative thresholds are included: whatever the value, bytes must not be stranded and
  // a notification must not come for an empty queue.
  for (const int16_t rx_full : {int16_t{0}, int16_t{1}, int16_t{10}, int16_t{1024}, int16_t{-1}, int16_t{INT16_MIN}}) {
    const int16_t id = OpenComm("COM1:", 64, 64);
    ASSERT_GE(id, 0);
    Target target;
    target.id = id;
    std::vector<uint8_t> got;
    target.on_notify = ReadEachReceive(id, 64, got);
    EnableCommNotification(id, &target, rx_full, 0);
    const std::vector<uint8_t> data = Pattern(200);  // more than the queue holds
    pty_.WriteAll(data);
    WaitFor(GuardMs, [&] { return got.size() >= data.size(); });
    EXPECT_EQ(got, data) << rx_full;
    for (uint16_t queued : target.queued_at_receive) EXPECT_GT(queued, 0) << rx_full;
    EXPECT_LE(target.Count(CN_RECEIVE), 200) << rx_full;

    // No target: no notifications.
    EnableCommNotification(id, nullptr, rx_full, 0);
    const size_t before = target.codes.size();
    pty_.WriteAll("abc");
    WaitFor(50, [] { return false; });
    EXPECT_EQ(target.codes.size(), before) << rx_full;
    // The three bytes nobody read must go with the port, or the next pass would find them in front
    // of its own data and the comparison would fail.
    CloseComm(id);
  }
}

// Pumps the loop until the port polls its lines.  A driver without TIOCMIWAIT refuses it on
// the waiter's thread, and the loop hears of that a moment later, which on a virtual clock
// may be any number of virtual milliseconds later.
void AwaitLinePolling(const FaultySys& sys) {
  const auto guard = std::chrono::steady_clock::now() + std::chrono::milliseconds(GuardMs);
  for (;;) {
    const int looks = sys.looks;
    WaitFor(100, [] { return false; });
    if (sys.looks - looks >= 10) return;  // far more than the few looks of a waiter's first moments
    ASSERT_LT(std::chrono::steady_clock::now(), guard) << "the lines are never polled";
  }
}

TEST_F(CommTest, LineErrorsAndModemChangesBecomeEventsAndErrors) {
  test::VirtualClock clock;
  test::UseVirtualClock use_clock(clock);
  FaultySys sys;
  sys.fake_lines = true;
  UseSys use(sys);
  const int16_t id = OpenPty();
  ASSERT_GE(id, 0);
  Target target;
  target.id = id;
  EnableCommNotification(id, &target, 1024, 0);
  SetCommEventMask(id, 0xFFFF);
  AwaitLinePolling(sys);
  EXPECT_EQ(sys.refused, 1) << "the waiter asks the driver once";

  struct Case {
    const char* what;
    std::function<void(FaultySys&)> change;
    uint16_t events;
    int16_t errors;
  };
  const Case cases[] = {
      {"frame error", [](FaultySys& s) { ++s.counts.frame; }, EV_ERR, CE_FRAME},
      {"parity error", [](FaultySys& s) { ++s.counts.parity; }, EV_ERR, CE_RXPARITY},
      {"overrun", [](FaultySys& s) { ++s.counts.overrun; }, EV_ERR, CE_OVERRUN},
      {"buffer overrun", [](FaultySys& s) { ++s.counts.buf_overrun; }, EV_ERR, CE_OVERRUN},
      {"break", [](FaultySys& s) { ++s.counts.brk; }, EV_BREAK, CE_BREAK},
      {"CTS on", [](FaultySys& s) { s.lines |= TIOCM_CTS; }, EV_CTS | EV_CTSS, 0},
      {"CTS off", [](FaultySys& s) { s.lines &= ~TIOCM_CTS; }, EV_CTS, 0},
      {"DSR on", [](FaultySys& s) { s.lines |= TIOCM_DSR; }, EV_DSR | EV_DSRS, 0},
      {"carrier on", [](FaultySys& s) { s.lines |= TIOCM_CAR; }, EV_RLSD | EV_RLSDS, 0},
      {"ring", [](FaultySys& s) { s.lines |= TIOCM_RNG; }, EV_RING, 0},
      {"end of ring", [](FaultySys& s) { s.lines &= ~TIOCM_RNG; }, EV_RINGTE, 0},
  };
  for (const Case& c : cases) {
    GetCommEventMask(id, 0xFFFF);
    const int notified = target.Count(CN_EVENT);
    c.change(sys);
    WaitFor(20, [] { return false; });  // a few looks at the lines
    EXPECT_EQ(GetCommEventMask(id, 0xFFFF), c.events) << c.what;
    EXPECT_EQ(target.Count(CN_EVENT), notified + 1) << c.what;
    EXPECT_EQ(GetCommError(id, nullptr), c.errors) << c.what;
  }

  // Only enabled events are recorded, and the event word clears only the bits asked for.
  SetCommEventMask(id, EV_CTS | EV_RLSD);
  sys.lines ^= TIOCM_DSR | TIOCM_CTS | TIOCM_CAR;
  WaitFor(20, [] { return false; });
  EXPECT_EQ(GetCommEventMask(id, EV_CTS), EV_CTS | EV_RLSD);
  EXPECT_EQ(GetCommEventMask(id, 0), EV_RLSD);
}

TEST_F(CommTest, AWholeReplyIsHandedOnWithoutTheQuietTime) {
  test::VirtualClock clock;
  test::UseVirtualClock use_clock(clock);
  const int16_t id = OpenPty();
  ASSERT_GE(id, 0);
  const uint32_t quiet = GetCommQuietTime(id);
  // The shorter case must show a delay that can be told from none.
  ASSERT_GE(quiet, 2u);
  Target target;
  target.id = id;
  std::vector<uint8_t> got;
  target.on_notify = ReadEachReceive(id, 256, got);
  EnableCommNotification(id, &target, 1024, 0);
  // Whole, for this test, is eight bytes or more.
  ASSERT_TRUE(SetCommWholeInputTest(id, [](std::span<const uint8_t> queued) { return QueuedInput{queued.size() >= 8}; }));
  struct Case {
    size_t bytes;
    uint32_t handed_on_after;
  };
  // Five bytes are not whole and wait out the quiet time. Eight go on at once. 300 exceed the 256
  // of one read, and the remaining 44 pass the test again, so they do not wait either.
  for (const Case c : {Case{5, quiet}, Case{8, 0}, Case{300, 0}}) {
    got.clear();
    const std::vector<uint8_t> sent = Pattern(c.bytes);
    pty_.WriteAll(sent);
    const Tick start = clock.Now();
    ASSERT_TRUE(WaitFor(GuardMs, [&] { return got.size() == c.bytes; })) << c.bytes;
    EXPECT_EQ(clock.Now() - start, c.handed_on_after) << c.bytes << " bytes";
    EXPECT_EQ(got, sent);
  }
  EXPECT_FALSE(SetCommWholeInputTest(-1, {}));
}

// While a packet is arriving the device is read once for every few bytes the line can
// bring, never for the packet's last two; a line slower than its rate is read as bytes come.
TEST_F(CommTest, ReadingPausesWhileAPacketIsArriving) {
  test::VirtualClock clock;
  test::UseVirtualClock use_clock(clock);
  const int16_t id = OpenPty();
  ASSERT_GE(id, 0);
  DCB dcb;
  GetCommState(id, dcb);
  dcb.BaudRate = CBR_9600;
  dcb.Parity = ODDPARITY;  // 11 bits: 1.146 ms a byte, 9 ms for eight
  ASSERT_EQ(SetCommState(dcb), 0);
  Target target;
  target.id = id;
  std::vector<uint8_t> got;
  target.on_notify = ReadEachReceive(id, 256, got);
  EnableCommNotification(id, &target, 1024, 0);
  // A packet, for this test, is 30 bytes; its first byte is never 0xEE.  Bytes that start
  // with 0xEE have no known length.
  ASSERT_TRUE(SetCommWholeInputTest(id, [](std::span<const uint8_t> queued) {
    if (queued.empty() || queued[0] == 0xEE) return QueuedInput{};
    // The second value is the number of bytes still missing, from which the driver works out how
    // long it may leave the device alone.
    return queued.size() >= 30 ? QueuedInput{true, 0} : QueuedInput{false, 30 - queued.size()};
  }));
  const auto queued = [id] {
    COMSTAT stat{};
    GetCommError(id, &stat);
    return stat.cbInQue;
  };
  const auto wait_ms = [](uint32_t ms) { WaitFor(ms, [] { return false; }); };
  // Each transfer its own bytes, none starting with 0xEE.
  const auto bytes = [](size_t size, uint8_t salt) {
    std::vector<uint8_t> made = Pattern(size);
    // The salts give the transfers different bytes, so leftovers of an earlier one would be
    // noticed. The first byte, 1 before salting, becomes 0x5B, 0xA4 or 0x3D and so is not 0xEE.
    for (uint8_t& byte : made) byte ^= salt;
    return made;
  };

  const std::vector<uint8_t> packet = Pattern(30);
  pty_.WriteAll(packet.data(), 4);
  ASSERT_TRUE(WaitFor(GuardMs, [&] { return queued() == 4; }));
  // 26 to come: a pause of eight bytes' time, whatever waits at the device meanwhile.
  const Tick first = clock.Now();
  pty_.WriteAll(packet.data() + 4, 22);
  wait_ms(5);
  // Five of the nine milliseconds have passed and 22 bytes wait at the device, yet the queue must
  // still hold the first four.
  EXPECT_EQ(queued(), 4u) << "read during the pause";
  ASSERT_TRUE(WaitFor(GuardMs, [&] { return queued() == 26; }));
  EXPECT_EQ(clock.Now() - first, 9u);
  // Four to come: the pause leaves out the last two, then they are read as they come.
  const Tick paused = clock.Now();
  pty_.WriteAll(packet.data() + 26, 3);
  ASSERT_TRUE(WaitFor(GuardMs, [&] { return queued() == 29; }));
  // Leaving out two of the four missing bytes makes two bytes' time, 2 x 1.146 = 2.29 ms, which
  // becomes 2.
  EXPECT_EQ(clock.Now() - paused, 2u);
  const Tick last_byte = clock.Now();
  pty_.WriteAll(packet.data() + 29, 1);
  ASSERT_TRUE(WaitFor(GuardMs, [&] { return got.size() == 30; }));
  // With one byte missing there is no pause, and a complete packet has no quiet time to wait out,
  // so the virtual clock must not have moved.
  EXPECT_EQ(clock.Now(), last_byte) << "the whole packet waited";
  EXPECT_EQ(got, packet);

  // A pause that brings nothing: what waits is handed on after it, and the next bytes
  // are read as they come, until a whole packet.
  got.clear();
  const std::vector<uint8_t> cut = bytes(10, 0x5A);
  pty_.WriteAll(cut);
  ASSERT_TRUE(WaitFor(GuardMs, [&] { return got.size() == 10; }));
  EXPECT_EQ(got, cut);
  got.clear();
  const std::vector<uint8_t> slow = bytes(12, 0xA5);
  pty_.WriteAll(slow.data(), 5);
  ASSERT_TRUE(WaitFor(GuardMs, [&] { return queued() == 5; }));
  const Tick slow_start = clock.Now();
  pty_.WriteAll(slow.data() + 5, 7);
  ASSERT_TRUE(WaitFor(GuardMs, [&] { return queued() == 12; }));
  // 18 bytes are still missing, which would normally mean a pause. The transfer before showed that
  // the line does not keep up, so pausing stays off until a whole packet has come.
  EXPECT_EQ(clock.Now(), slow_start) << "a slow line is read as bytes come";
  ASSERT_TRUE(WaitFor(GuardMs, [&] { return got.size() == 12; }));
  EXPECT_EQ(got, slow);

  // Bytes of no known length are read as they come and handed on after the quiet time.
  got.clear();
  std::vector<uint8_t> noise = bytes(6, 0x3C);
  noise[0] = 0xEE;
  pty_.WriteAll(noise.data(), 3);
  ASSERT_TRUE(WaitFor(GuardMs, [&] { return queued() == 3; }));
  const Tick noise_start = clock.Now();
  pty_.WriteAll(noise.data() + 3, 3);
  ASSERT_TRUE(WaitFor(GuardMs, [&] { return got.size() == 6; }));
  // The quiet time counts from the last bytes read, not from the start of the transfer.
  EXPECT_EQ(clock.Now() - noise_start, GetCommQuietTime(id));
  EXPECT_EQ(got, noise);
}

TEST_F(CommTest, TheDriverHasLowLatencyWhileThePortIsOpen) {
  struct Case {
    const char* what;
    std::optional<int> flags;  // the driver's before the open
    int refusal;               // errno of TIOCSSERIAL
    // The flags expected while the port is open. A flag already there, such as ASYNC_SKIP_TEST,
    // must survive, and low latency that the driver had before must still be there after the
    // close.
    std::optional<int> open_flags;
    bool noted;
  };
  const Case cases[] = {
      {"a driver that takes it", ASYNC_SKIP_TEST, 0, ASYNC_SKIP_TEST | ASYNC_LOW_LATENCY, false},
      {"a driver that has it already", ASYNC_LOW_LATENCY, 0, ASYNC_LOW_LATENCY, false},
      {"a driver that refuses it", 0, EPERM, 0, true},
      {"a device without serial settings", std::nullopt, 0, std::nullopt, false},
  };
  // Static, so that the hook can reach it without a capture.
  static std::vector<std::string> notes;
  SetCommNoteHook([](const std::string& note) { notes.push_back(note); });
  for (const Case& c : cases) {
    notes.clear();
    FaultySys sys;
    sys.serial_flags = c.flags;
    sys.setserial_error = c.refusal;
    UseSys use(sys);
    const int16_t id = OpenComm("COM1:", 2048, 2048);
    // Low latency is an extra: a refusal gives one note and a working port, and a device without
    // such settings gives no note at all.
    ASSERT_GE(id, 0) << c.what << ": the port opens whatever the driver says";
    EXPECT_EQ(sys.serial_flags, c.open_flags) << c.what;
    CloseComm(id);
    EXPECT_EQ(sys.serial_flags, c.flags) << c.what << ": given back at close";
    EXPECT_EQ(notes.size(), c.noted ? 1u : 0u) << c.what;
    if (c.noted && !notes.empty()) {
      EXPECT_NE(notes[0].find("low latency"), std::string::npos) << notes[0];
    }
  }
  // The hook outlives the test, so it is taken out here.
  SetCommNoteHook(nullptr);
}

// Ends the test program when it is still in scope after a long while: a guard against a
// call that hangs, not a measure of time.
class HangGuard {
 public:
  explicit HangGuard(const char* what)
      : thread_([this, what] {
          std::unique_lock lock(mutex_);
          if (!cv_.wait_for(lock, std::chrono::milliseconds(GuardMs), [this] { return done_; })) {
            std::fprintf(stderr, "%s hangs\n", what);
            std::abort();
          }
        }) {}
  HangGuard(const HangGuard&) = delete;
  HangGuard& operator=(const HangGuard&) = delete;
  ~HangGuard() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

// Whether `done` comes true within the guard time, for what another thread does without
// waking the loop.
bool Eventually(const std::function<bool()>& done) {
  const auto guard = std::chrono::steady_clock::now() + std::chrono::milliseconds(GuardMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > guard) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

size_t ThreadCount() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                           std::filesystem::directory_iterator()));
}

std::atomic<int> g_program_signals{0};
void ProgramsOwnHandler(int) { ++g_program_signals; }

TEST_F(CommTest, AWaiterThreadCountsEveryModemChangeAndStillLinesCostNothing) {
  FaultySys sys;
  sys.fake_lines = true;
  sys.modem_wait = true;
  UseSys use(sys);
  const int16_t id = OpenPty();
  ASSERT_GE(id, 0);
  Target target;
  target.id = id;
  EnableCommNotification(id, &target, 1024, 0);
  SetCommEventMask(id, EV_CTS | EV_DSR | EV_RLSD | EV_RING | EV_RINGTE | EV_CTSS | EV_DSRS | EV_BREAK);
  ASSERT_TRUE(Eventually([&] { return sys.waits > 0; })) << "the waiter waits in the driver";

  struct Case {
    const char* what;
    std::function<void(FaultySys&)> change;
    bool with_byte;  // the change comes with a received byte (a break reads as a zero byte)
    uint16_t events;
  };
  // Each is over before anything could look at the lines: only the kernel's counters saw it.
  const Case cases[] = {
      {"a CTS drop of a fraction of a millisecond", [](FaultySys& s) { s.counts.cts += 2; }, false, EV_CTS},
      {"DSR on", [](FaultySys& s) { s.lines |= TIOCM_DSR, ++s.counts.dsr; }, false, EV_DSR | EV_DSRS},
      {"a carrier pulse counted at one edge", [](FaultySys& s) { ++s.counts.dcd; }, false, EV_RLSD},
      {"a whole ring, counted at its trailing edge", [](FaultySys& s) { ++s.counts.rng; }, false, EV_RING | EV_RINGTE},
      {"CTS on without a count", [](FaultySys& s) { s.lines |= TIOCM_CTS; }, false, EV_CTS | EV_CTSS},
      {"a break", [](FaultySys& s) { ++s.counts.brk; }, true, EV_BREAK},
  };
  for (const Case& c : cases) {
    GetCommEventMask(id, 0xFFFF);
    const int notified = target.Count(CN_EVENT);
    sys.Change(c.change);
    if (c.with_byte) {
      pty_.WriteAll(std::vector<uint8_t>{0x00});
    } else {
      sys.Pulse();
    }
    ASSERT_TRUE(WaitFor(GuardMs, [&] { return target.Count(CN_EVENT) > notified; })) << c.what;
    EXPECT_EQ(GetCommEventMask(id, 0xFFFF), c.events) << c.what;
  }

  // Lines that are still are never looked at, once the first moments of the waiter are over.
  WaitFor(50, [] { return false; });
  const int looks = sys.looks;
  WaitFor(100, [] { return false; });
  EXPECT_EQ(sys.looks, looks);
  // Closing stops the waiter out of its wait.
  CloseComm(id);
  opened_.clear();
  EXPECT_GE(sys.interrupted, 1);
}

TEST_F(CommTest, TheWaitersSignalTakenByTheProgramNeverHangsAClose) {
  const int signal = SIGRTMAX - 2;
  struct Case {
    const char* what;
    void (*handler)(int);
    int flags;
    bool left;  // the signal cannot stop the waiter: it is left, and the lines are polled
  };
  const Case cases[] = {
      {"the program's own handler, with SA_RESTART", ProgramsOwnHandler, SA_RESTART, true},
      {"ignored", SIG_IGN, 0, true},
      {"put back to its default, which ends the program", SIG_DFL, 0, false},
  };
  for (const Case& c : cases) {
    FaultySys sys;
    sys.fake_lines = true;
    sys.modem_wait = true;
    UseSys use(sys);
    const size_t threads = ThreadCount();
    const int16_t first = OpenComm("COM1:", 2048, 2048);
    ASSERT_GE(first, 0) << c.what;
    SetCommEventMask(first, EV_CTS | EV_CTSS);
    ASSERT_TRUE(Eventually([&] { return sys.waits == 1; })) << c.what;

    // The program takes the signal after the waiter started.
    struct sigaction taken {}, before {};
    taken.sa_handler = c.handler;
    taken.sa_flags = c.flags;
    sigemptyset(&taken.sa_mask);
    ASSERT_EQ(::sigaction(signal, &taken, &before), 0);
    {
      HangGuard guard("the close of a port whose waiter waits");
      EXPECT_EQ(CloseComm(first), 0) << c.what;
    }
    if (c.left) {
      EXPECT_EQ(sys.returned, 0) << c.what << ": the waiter goes on waiting";
      // The guard's thread, joined, may still be counted for a moment.
      EXPECT_TRUE(Eventually([&] { return ThreadCount() <= threads + 1; })) << c.what;
      EXPECT_EQ(ThreadCount(), threads + 1) << c.what;
    } else {
      EXPECT_EQ(sys.interrupted, 1) << c.what << ": the waiter is stopped out of its wait";
    }

    // The device opens again at once, and its line events come: by polling while the
    // program has the signal (no waiter starts then), else from a new waiter.
    const int16_t second = OpenComm("COM1:", 2048, 2048);
    ASSERT_GE(second, 0) << c.what;
    Target target;
    target.id = second;
    EnableCommNotification(second, &target, 1024, 0);
    SetCommEventMask(second, EV_CTS | EV_CTSS);
    if (!c.left) {
      ASSERT_TRUE(Eventually([&] { return sys.waits == 2; })) << c.what;
    }
    sys.Change([](FaultySys& s) { s.lines |= TIOCM_CTS, ++s.counts.cts; });
    if (!c.left) sys.Pulse();
    ASSERT_TRUE(WaitFor(GuardMs, [&] { return target.Count(CN_EVENT) > 0; })) << c.what;
    EXPECT_EQ(GetCommEventMask(second, 0xFFFF), EV_CTS | EV_CTSS) << c.what;
    if (c.left) {
      EXPECT_EQ(sys.waits, 1) << c.what << ": no waiter starts while the program has the signal";
    }
    {
      HangGuard guard("the close of the port opened again");
      EXPECT_EQ(CloseComm(second), 0) << c.what;
    }

    // A waiter that was left ends at the next change of a line, and calls the driver no more.
    const int waits = sys.waits;
    sys.Pulse();
    EXPECT_TRUE(Eventually([&] { return ThreadCount() == threads; })) << c.what;
    EXPECT_EQ(sys.waits, waits) << c.what;
    EXPECT_EQ(g_program_signals, 0) << c.what << ": the program's handler is never run by the library";
    ASSERT_EQ(::sigaction(signal, &before, nullptr), 0);
  }
}

TEST_F(CommTest, AStopThatTheSignalCannotEndLeavesTheWaiterAtItsBound) {
  FaultySys sys;
  sys.fake_lines = true;
  sys.modem_wait = true;
  sys.signals_end_wait = false;  // as if the kernel restarted the wait after every signal
  UseSys use(sys);
  const size_t threads = ThreadCount();
  const int16_t id = OpenComm("COM1:", 2048, 2048);
  ASSERT_GE(id, 0);
  SetCommEventMask(id, EV_RLSD);
  ASSERT_TRUE(Eventually([&] { return sys.waits == 1; }));
  {
    HangGuard guard("the close of a port whose waiter the signal cannot stop");
    EXPECT_EQ(CloseComm(id), 0);
  }
  EXPECT_GE(sys.interrupted, 1) << "the stop signalled the waiter";
  EXPECT_EQ(sys.returned, 0) << "and left it waiting";
  // The device opens again at once, although the waiter that was left still holds it.
  const int16_t again = OpenComm("COM1:", 2048, 2048);
  EXPECT_GE(again, 0);
  CloseComm(again);
  // The waiter ends at the next change of a line, and calls the driver no more.
  sys.Pulse();
  EXPECT_TRUE(Eventually([&] { return ThreadCount() == threads; }));
  EXPECT_EQ(sys.waits, 1);
}

TEST_F(CommTest, TheQuietTimeIsAboutThreeCharacters) {
  const int16_t id = OpenPty();
  ASSERT_GE(id, 0);
  struct Case {
    uint16_t baud;
    uint8_t parity;
    // Three characters' time rounded to whole milliseconds, but at least 2. At 1200 baud with
    // parity it is 33 bits / 1200 = 27.5 ms, giving 28. At 38400 it would be 0.86 ms, so the
    // minimum holds.
    uint32_t quiet_ms;
  };
  // 9600 baud, 11 bits a character with parity: 3.44 ms; 10 bits without: 3.13 ms.
  for (const Case c : {Case{CBR_9600, ODDPARITY, 3}, Case{CBR_9600, NOPARITY, 3}, Case{CBR_1200, ODDPARITY, 28},
                       Case{CBR_38400, ODDPARITY, 2}, Case{CBR_256000, NOPARITY, 2}}) {
    DCB dcb;
    GetCommState(id, dcb);
    dcb.BaudRate = c.baud;
    dcb.Parity = c.parity;
    ASSERT_EQ(SetCommState(dcb), 0);
    EXPECT_EQ(GetCommQuietTime(id), c.quiet_ms) << c.baud;
  }
  EXPECT_EQ(GetCommQuietTime(-1), 0u);
}

TEST_F(CommTest, APortOutlivesTheThreadThatOpenedIt) {
  int16_t id = -1;
  std::thread([&] { id = OpenComm("COM1:", 64, 64); }).join();
  ASSERT_GE(id, 0);
  // Opened without OpenPty, so the id has to be listed by hand for TearDown in case the test stops
  // early.
  opened_.push_back(id);
  // That thread's loop has gone; the port no longer uses it but still writes and closes.
  const uint8_t byte = 'z';
  // No event loop is left to empty the queue later, so the byte has to reach the device within
  // this call.
  EXPECT_EQ(WriteComm(id, &byte, 1), 1);
  EXPECT_EQ(pty_.ReadFor(GuardMs, 1), std::vector<uint8_t>{'z'});
  EXPECT_EQ(CloseComm(id), 0);
  opened_.clear();
}

}  // namespace
}  // namespace tidelnk::platform
