// TCate, the serial port component, on a pseudo-terminal: its properties before and while
// open, reads, writes and line events.  One file, longer than most, because every case
// shares the pty fixture.
#include "serial/cate.h"

#include <gtest/gtest.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "platform/comm.h"
#include "platform/posix/comm_sys.h"
#include "platform/event_loop.h"
#include "support/pty_pair.h"
#include "support/temp_folder.h"
#include "support/virtual_clock.h"

namespace tidelnk {
namespace {

using test::PtyPair;
using test::ScopedEnv;

constexpr uint32_t GuardMs = 5000;  // hang guard only

// The real system calls, counted; tests that need faults or modem lines override some.
class CountingSys : public platform::CommSys {
 public:
  int opens = 0, closes = 0, setattrs = 0;
  int Open(const char* path, int flags) override {
    ++opens;
    return CommSys::Open(path, flags);
  }
  int Close(int fd) override {
    ++closes;
    return CommSys::Close(fd);
  }
  int TcSetAttr(int fd, int action, const termios* attr) override {
    ++setattrs;
    set.push_back(*attr);
    return CommSys::TcSetAttr(fd, action, attr);
  }
  std::vector<termios> set;  // every setting asked of the line, in order
};

class UseSys {
 public:
  explicit UseSys(platform::CommSys& sys) { platform::SetCommSys(&sys); }
  UseSys(const UseSys&) = delete;
  UseSys& operator=(const UseSys&) = delete;
  ~UseSys() { platform::SetCommSys(nullptr); }
};

class CateOnPty : public ::testing::Test {
 protected:
  // The link's own setup: COM1 at 9600 baud, odd parity, the rest as it starts.
  void OpenLinkStyle(TCate& port) {
    port.SetPort(TPort::Com1);
    port.SetBaudRate(TBaudRate::___9600);
    port.SetParity(TParity::Odd);
  }

  test::TempFolder config_{"cate-test-"};  // a settings folder of its own: no user's [Devices] section
  ScopedEnv config_dir_{"TIDELNK_CONFIG_DIR", config_.path().string()};
  PtyPair pty_;
  ScopedEnv com1_{"TIDELNK_COM1", pty_.SlavePath()};
};

// What the receive events of a port saw.
struct Received {
  std::vector<uint16_t> counts;  // Count of each OnReceive
  std::vector<uint8_t> bytes;    // what the handler read
};

// Binds OnReceive to a handler that reads at most `per_call` bytes each time.
void CollectInto(TCate& port, Received& received, uint16_t per_call = 0xFFFF) {
  port.SetOnReceive([&received, per_call](SerialPort& sender, uint16_t count) {
    received.counts.push_back(count);
    std::vector<uint8_t> buf(std::min(count, per_call));
    const uint16_t n = sender.Read(buf.data(), static_cast<uint16_t>(buf.size()));
    received.bytes.insert(received.bytes.end(), buf.begin(), buf.begin() + n);
  });
}

std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

TEST_F(CateOnPty, OpensByNumberWithTheLinkSettings) {
  TCate port;
  OpenLinkStyle(port);
  ASSERT_GE(port.CommId(), 0);
  EXPECT_FALSE(port.PortError());

  const termios attr = pty_.SlaveSettings();
  EXPECT_EQ(cfgetospeed(&attr), B9600);
  EXPECT_EQ(cfgetispeed(&attr), B9600);
  EXPECT_EQ(attr.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(attr.c_cflag & CSTOPB, 0u);
  // A pty always clears PARENB; odd parity shows in PARODD and in the driver's DCB.
  EXPECT_NE(attr.c_cflag & PARODD, 0u);
  EXPECT_EQ(attr.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(attr.c_oflag & OPOST, 0u);
  EXPECT_EQ(attr.c_iflag & (ICRNL | IXON | IXOFF), 0u);
  EXPECT_NE(attr.c_cflag & CLOCAL, 0u);
  EXPECT_NE(attr.c_cflag & CREAD, 0u);
  EXPECT_EQ(attr.c_cc[VMIN], 0);
  EXPECT_EQ(attr.c_cc[VTIME], 0);

  platform::DCB dcb;
  ASSERT_EQ(platform::GetCommState(port.CommId(), dcb), 0);
  EXPECT_EQ(dcb.Id, port.CommId());
  EXPECT_EQ(dcb.BaudRate, platform::CBR_9600);
  EXPECT_EQ(dcb.Parity, platform::ODDPARITY);
  EXPECT_EQ(dcb.ByteSize, 8);
  EXPECT_EQ(dcb.StopBits, platform::ONESTOPBIT);
  EXPECT_EQ(dcb.EvtChar, '\n');
}

TEST_F(CateOnPty, SettingsMadeBeforeTheOpenGoOnTheLineInTheOpensOneStep) {
  // As the link opens its port: speed and parity first, then the port.
  CountingSys sys;
  UseSys use(sys);
  TCate port;
  port.SetBaudRate(TBaudRate::___9600);
  port.SetParity(TParity::Odd);
  port.SetPort(TPort::Com1);
  ASSERT_GE(port.CommId(), 0);
  ASSERT_EQ(sys.setattrs, 1) << "one setting of the line, with no window of other settings";
  const termios& line = sys.set.front();
  EXPECT_EQ(line.c_cflag & (CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS), tcflag_t{CS8 | PARENB | PARODD});
  EXPECT_EQ(cfgetospeed(&line), speed_t{B9600});
  EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG), 0u) << "raw in the same step";
  EXPECT_FALSE(port.PortError());
}

TEST_F(CateOnPty, BytesWrittenArriveAtTheFarEnd) {
  TCate port;
  OpenLinkStyle(port);
  ASSERT_GE(port.CommId(), 0);
  const std::vector<uint8_t> packet = Pattern(529);
  port.Write(packet.data(), static_cast<uint16_t>(packet.size()));
  EXPECT_EQ(pty_.ReadFor(GuardMs, packet.size()), packet);
  EXPECT_FALSE(port.PortError());
}

TEST_F(CateOnPty, OneBurstRaisesOneReceiveWithItsCount) {
  TCate port;
  OpenLinkStyle(port);
  ASSERT_GE(port.CommId(), 0);
  Received received;
  CollectInto(port, received);

  const std::vector<uint8_t> burst = Pattern(100);
  pty_.WriteAll(burst);
  platform::WaitFor(GuardMs, [&] { return received.bytes.size() >= burst.size(); });
  // Long enough for a stray second notification to show.
  platform::WaitFor(100, [] { return false; });

  ASSERT_EQ(received.counts.size(), 1u);
  EXPECT_EQ(received.counts[0], burst.size());
  EXPECT_EQ(received.bytes, burst);
}

TEST_F(CateOnPty, PortNumbersMapThroughEnvironmentThenDeviceMap) {
  platform::SetCommDeviceMap({{3, pty_.SlavePath()}});
  TCate from_map;
  from_map.SetPort(TPort::Com3);
  EXPECT_GE(from_map.CommId(), 0) << "COM3 from the device map";
  EXPECT_FALSE(from_map.PortError());
  from_map.SetPort(TPort::NoPort);
  platform::SetCommDeviceMap({});

  // The environment comes first, even where it names nothing that exists.
  ScopedEnv com3("TIDELNK_COM3", (config_.path() / "no-such-tty").string());
  TCate from_env;
  from_env.SetPort(TPort::Com3);
  EXPECT_EQ(from_env.CommId(), platform::IE_BADID);
  EXPECT_TRUE(from_env.PortError());

  // The last digit of the name is the port's number.
  ScopedEnv com9("TIDELNK_COM9", pty_.SlavePath());
  TCate nine;
  nine.SetPort(TPort::Com9);
  EXPECT_GE(nine.CommId(), 0);
}

TEST_F(CateOnPty, APortInUseGivesANegativeIdAndPortError) {
  TCate first;
  OpenLinkStyle(first);
  ASSERT_GE(first.CommId(), 0);
  TCate second;
  second.SetPort(TPort::Com1);
  EXPECT_EQ(second.CommId(), platform::IE_OPEN);
  EXPECT_TRUE(second.PortError());
  EXPECT_FALSE(first.PortError());
  first.SetPort(TPort::NoPort);

  // Held by another program (this one forked): the advisory lock refuses it, root or not.
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int16_t id = platform::OpenComm("COM1:", 64, 64);
    const char state = id >= 0 ? 'y' : 'n';
    (void)!::write(ready[1], &state, 1);
    char c;
    (void)!::read(release[0], &c, 1);
    // Closed as a program closes its port: a pseudo-terminal would keep the exclusive mode
    // of a descriptor that the exit closes, against every user but root.
    if (id >= 0) platform::CloseComm(id);
    ::_exit(0);
  }
  char state = 0;
  ASSERT_EQ(::read(ready[0], &state, 1), 1);
  ASSERT_EQ(state, 'y') << "the child could not open the port";
  TCate third;
  third.SetPort(TPort::Com1);
  EXPECT_EQ(third.CommId(), platform::IE_OPEN);
  EXPECT_TRUE(third.PortError());
  (void)!::write(release[1], "x", 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);

  // Free again once the other program has gone.
  third.SetPort(TPort::Com1);
  EXPECT_GE(third.CommId(), 0);
}

TEST_F(CateOnPty, AFloodAboveTheThresholdArrivesWholeAndInOrder) {
  TCate port;
  OpenLinkStyle(port);
  port.SetRxFullCount(1024);
  port.SetReadBufferSize(2048);
  ASSERT_GE(port.CommId(), 0);
  Received received;
  CollectInto(port, received, 550);  // as the link reads

  const std::vector<uint8_t> flood = Pattern(5000);
  std::thread writer([&] { pty_.WriteAll(flood); });
  platform::WaitFor(GuardMs, [&] { return received.bytes.size() >= flood.size(); });
  writer.join();

  EXPECT_EQ(received.bytes, flood);
  EXPECT_GT(received.counts.size(), 2u);
  for (uint16_t count : received.counts) {
    EXPECT_GT(count, 0u);
    EXPECT_LE(count, 2048u);
  }
  EXPECT_FALSE(port.PortError());
}

TEST_F(CateOnPty, AHandlerThatReadsNothingIsNotCalledAgainForTheSameBytes) {
  TCate port;
  OpenLinkStyle(port);
  ASSERT_GE(port.CommId(), 0);
  std::vector<uint16_t> counts;
  port.SetOnReceive([&](SerialPort&, uint16_t count) { counts.push_back(count); });

  pty_.WriteAll(Pattern(50));
  platform::WaitFor(GuardMs, [&] { return !counts.empty(); });
  platform::WaitFor(100, [] { return false; });
  EXPECT_EQ(counts, std::vector<uint16_t>{50});

  // New bytes notify again, with everything that waits.
  pty_.WriteAll(Pattern(20));
  platform::WaitFor(GuardMs, [&] { return counts.size() >= 2; });
  EXPECT_EQ(counts, (std::vector<uint16_t>{50, 70}));
  std::vector<uint8_t> buf(100);
  EXPECT_EQ(port.Read(buf.data(), 100), 70);
}

TEST_F(CateOnPty, TheEventCharacterRaisesRxFlag) {
  TCate port;
  OpenLinkStyle(port);
  const TCommEvents enabled{TCommEvent::RxFlagMask};
  port.SetEvents(enabled);
  port.SetRXFlagChar('\r');
  ASSERT_GE(port.CommId(), 0);
  std::vector<TCommEvents> flags;
  int chars = 0;
  port.SetOnRxFlag([&](TCate&, TCommEvents events) { flags.push_back(events); });
  port.SetOnRxChar([&](TCate&, TCommEvents) { ++chars; });  // bound, but not enabled

  pty_.WriteAll("ab\n");
  platform::WaitFor(100, [] { return false; });
  EXPECT_TRUE(flags.empty());

  pty_.WriteAll("cd\r");
  platform::WaitFor(GuardMs, [&] { return !flags.empty(); });
  platform::WaitFor(50, [] { return false; });
  ASSERT_EQ(flags.size(), 1u);
  EXPECT_EQ(flags[0], enabled);
  EXPECT_EQ(chars, 0);
}

TEST_F(CateOnPty, OnlyASingleNotificationCodeRunsItsStep) {
  TCate port;
  OpenLinkStyle(port);
  ASSERT_GE(port.CommId(), 0);
  pty_.WriteAll("12345");
  platform::COMSTAT stat;
  platform::WaitFor(GuardMs, [&] {
    platform::GetCommError(port.CommId(), &stat);
    return stat.cbInQue == 5;
  });
  platform::WaitFor(50, [] { return false; });  // the driver's own notification found no handler

  int receives = 0, transmits = 0;
  uint16_t last_count = 0;
  port.SetOnReceive([&](SerialPort&, uint16_t count) {
    ++receives;
    last_count = count;
  });
  port.SetOnTransmit([&](TCate&, uint16_t) { ++transmits; });

  struct Case {
    uint32_t lparam;
    int receives;
    int transmits;
  };
  const Case cases[] = {
      {3, 0, 0}, {5, 0, 0}, {6, 0, 0}, {7, 0, 0}, {0, 0, 0}, {0x10001, 1, 0}, {2, 0, 1}, {1, 1, 0},
  };
  for (const Case& c : cases) {
    receives = transmits = 0;
    port.WndProc(platform::WM_COMMNOTIFY, static_cast<uint16_t>(port.CommId()), c.lparam);
    EXPECT_EQ(receives, c.receives) << "lparam " << c.lparam;
    EXPECT_EQ(transmits, c.transmits) << "lparam " << c.lparam;
  }
  EXPECT_EQ(last_count, 5);  // the receive step passes the queue count; the bytes stay
}

TEST_F(CateOnPty, AClosedFarEndSetsPortErrorAndTheWaitStaysIdle) {
  test::VirtualClock clock;
  test::UseVirtualClock use(clock);
  TCate port;
  OpenLinkStyle(port);
  ASSERT_GE(port.CommId(), 0);
  Received received;
  CollectInto(port, received);

  platform::EventLoop& loop = platform::EventLoop::Current();
  loop.AddTimer(loop.Now() + 50, [&] { pty_.CloseMaster(); });
  const platform::Tick start = loop.Now();
  const int blocks_before = clock.BlockCalls();
  EXPECT_FALSE(platform::WaitFor(300, [] { return false; }));

  EXPECT_TRUE(port.PortError());
  EXPECT_GE(loop.Now() - start, 300u);
  // A watched hang-up would wake every poll at once; the port must have stopped watching.
  EXPECT_LT(clock.BlockCalls() - blocks_before, 20);
  EXPECT_TRUE(received.counts.empty());
  uint8_t byte = 0;
  EXPECT_EQ(port.Read(&byte, 1), 0);
}

// The calls of Block that a wait of `ms` makes on `clock` with nothing to do.
int BlocksOfIdleWait(test::VirtualClock& clock, uint32_t ms) {
  const int before = clock.BlockCalls();
  EXPECT_FALSE(platform::WaitFor(ms, [] { return false; }));
  return clock.BlockCalls() - before;
}

TEST_F(CateOnPty, AnIdlePortCostsNothingWhileItWaits) {
  test::VirtualClock clock;
  test::UseVirtualClock use(clock);
  // The same wait with one silent descriptor to watch, as an open port has.
  int baseline = 0;
  {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    platform::EventLoop& loop = platform::EventLoop::Current();
    const auto source = loop.AddSource(fds[0], platform::SourceReadable, [](short) {});
    baseline = BlocksOfIdleWait(clock, 10000);
    loop.RemoveSource(source);
    ::close(fds[0]);
    ::close(fds[1]);
  }
  // Line events that need polling find no modem lines or counters on a pty.
  for (const TCommEvents events : {TCommEvents{}, TCommEvents{TCommEvent::CtsMask, TCommEvent::BreakMask,
                                                              TCommEvent::ErrMask, TCommEvent::RlsdMask}}) {
    TCate port;
    OpenLinkStyle(port);
    port.SetEvents(events);
    ASSERT_GE(port.CommId(), 0);
    EXPECT_EQ(BlocksOfIdleWait(clock, 10000), baseline) << "events " << events.Bits();
  }
}

TEST_F(CateOnPty, QueueSizesAreCappedAndReopenThePort) {
  struct Case {
    uint16_t set;
    uint16_t stored;
  };
  for (const Case c : {Case{9000, 8192}, Case{8192, 8192}, Case{0, 0}, Case{0xFFFF, 8192}, Case{100, 100}}) {
    TCate closed;
    closed.SetReadBufferSize(c.set);
    closed.SetWriteBufferSize(c.set);
    EXPECT_EQ(closed.ReadBufferSize(), c.stored);
    EXPECT_EQ(closed.WriteBufferSize(), c.stored);
    EXPECT_LT(closed.CommId(), 0);  // with Port at NoPort nothing opens
    EXPECT_FALSE(closed.PortError());
  }

  CountingSys sys;
  UseSys use(sys);
  TCate port;
  OpenLinkStyle(port);
  ASSERT_GE(port.CommId(), 0);
  EXPECT_EQ(sys.opens, 1);
  port.SetReadBufferSize(4096);
  EXPECT_EQ(sys.opens, 2);
  EXPECT_EQ(sys.closes, 1);
  ASSERT_GE(port.CommId(), 0);
  // The reopened port has the settings again.
  platform::DCB dcb;
  platform::GetCommState(port.CommId(), dcb);
  EXPECT_EQ(dcb.Parity, platform::ODDPARITY);
  EXPECT_NE(pty_.SlaveSettings().c_cflag & PARODD, 0u);

  // Setting Port to itself closes and reopens as well.
  port.SetPort(TPort::Com1);
  EXPECT_EQ(sys.opens, 3);
  EXPECT_EQ(sys.closes, 2);
  platform::GetCommState(port.CommId(), dcb);
  EXPECT_EQ(dcb.Parity, platform::ODDPARITY);
}

TEST_F(CateOnPty, SettingsMadeWhileClosedReachTheLineAtTheNextOpen) {
  CountingSys sys;
  UseSys use(sys);
  TCate port;
  port.SetBaudRate(TBaudRate::__19200);
  port.SetParity(TParity::Even);
  port.SetDataBits(TDataBits::_7);
  port.SetStopBits(TStopBits::_2);
  port.SetFlowControl(TFlowControl::fcRTSCTS);
  port.SetRXFlagChar('#');
  port.SetEvents({TCommEvent::RxCharMask});
  EXPECT_EQ(sys.opens + sys.setattrs, 0) << "nothing touches the line while closed";
  EXPECT_EQ(port.BaudRate(), TBaudRate::__19200);
  EXPECT_EQ(port.FlowControl(), TFlowControl::fcRTSCTS);

  port.SetPort(TPort::Com1);
  ASSERT_GE(port.CommId(), 0);
  const termios attr = pty_.SlaveSettings();
  EXPECT_EQ(cfgetospeed(&attr), B19200);
  EXPECT_NE(attr.c_cflag & CSTOPB, 0u);
  EXPECT_NE(attr.c_cflag & CRTSCTS, 0u);
  EXPECT_EQ(attr.c_cflag & PARODD, 0u);
  platform::DCB dcb;
  platform::GetCommState(port.CommId(), dcb);
  EXPECT_EQ(dcb.BaudRate, platform::CBR_19200);
  EXPECT_EQ(dcb.Parity, platform::EVENPARITY);
  EXPECT_EQ(dcb.ByteSize, 7);
  EXPECT_EQ(dcb.StopBits, platform::TWOSTOPBITS);
  EXPECT_EQ(dcb.EvtChar, '#');
  EXPECT_EQ(dcb.Flags & (platform::fOutxCtsFlow | platform::fRtsflow), platform::fOutxCtsFlow | platform::fRtsflow);
}

TEST_F(CateOnPty, NoPortClosesAndLeavesPortErrorAlone) {
  TCate port;
  OpenLinkStyle(port);
  ASSERT_GE(port.CommId(), 0);
  port.SetPort(TPort::NoPort);
  EXPECT_LT(port.CommId(), 0);
  uint8_t buf[8] = {};
  EXPECT_EQ(port.Read(buf, sizeof buf), 0);
  port.Write(reinterpret_cast<const uint8_t*>("abc"), 3);
  EXPECT_FALSE(port.PortError());
  port.SetBaudRate(TBaudRate::___2400);  // stored only
  EXPECT_EQ(port.BaudRate(), TBaudRate::___2400);
}

TEST_F(CateOnPty, PortErrorStaysSetAfterALaterSuccessfulOpen) {
  ScopedEnv com2("TIDELNK_COM2", (config_.path() / "absent").string());
  TCate port;
  port.SetPort(TPort::Com2);
  EXPECT_EQ(port.CommId(), platform::IE_BADID);
  EXPECT_TRUE(port.PortError());
  uint8_t buf[4];
  EXPECT_EQ(port.Read(buf, sizeof buf), 0);
  port.Write(buf, sizeof buf);  // nothing to write to; no crash

  port.SetPort(TPort::Com1);
  EXPECT_GE(port.CommId(), 0);
  EXPECT_TRUE(port.PortError());
}

TEST_F(CateOnPty, FlowControlSetsOnlyItsOwnSwitches) {
  TCate port;
  OpenLinkStyle(port);
  ASSERT_GE(port.CommId(), 0);
  const uint16_t all_four = platform::fOutxCtsFlow | platform::fOutX | platform::fInX | platform::fRtsflow;
  const auto flags = [&] {
    platform::DCB dcb;
    platform::GetCommState(port.CommId(), dcb);
    return dcb.Flags;
  };

  port.SetFlowControl(TFlowControl::fcXONXOFF);
  EXPECT_EQ(flags() & all_four, platform::fOutX | platform::fInX);
  termios attr = pty_.SlaveSettings();
  EXPECT_EQ(attr.c_iflag & (IXON | IXOFF), static_cast<tcflag_t>(IXON | IXOFF));
  EXPECT_EQ(attr.c_cflag & CRTSCTS, 0u);

  port.SetFlowControl(TFlowControl::fcRTSCTS);
  EXPECT_EQ(flags() & all_four, platform::fOutxCtsFlow | platform::fRtsflow);
  attr = pty_.SlaveSettings();
  EXPECT_EQ(attr.c_iflag & (IXON | IXOFF), 0u);
  EXPECT_NE(attr.c_cflag & CRTSCTS, 0u);

  // fcNone clears all four whatever they were; other switches keep their values.
  platform::DCB dcb;
  platform::GetCommState(port.CommId(), dcb);
  dcb.Flags |= all_four | platform::fParity;
  ASSERT_EQ(platform::SetCommState(dcb), 0);
  port.SetFlowControl(TFlowControl::fcNone);
  EXPECT_EQ(flags() & all_four, 0);
  EXPECT_EQ(flags() & (platform::fParity | platform::fBinary), platform::fParity | platform::fBinary);
  attr = pty_.SlaveSettings();
  EXPECT_EQ(attr.c_iflag & (IXON | IXOFF), 0u);
  EXPECT_EQ(attr.c_cflag & CRTSCTS, 0u);
}

// The real calls, but the arbitrary-rate interface refused, as on a device without it.
class NoArbitraryRates : public CountingSys {
 public:
  int Ioctl(int fd, unsigned long request, void* arg) override {
    // TCSETS2, told by its number: its structure cannot be declared beside <termios.h>.
    if (_IOC_TYPE(request) == 'T' && _IOC_NR(request) == 0x2B) {
      errno = EINVAL;
      return -1;
    }
    return CountingSys::Ioctl(fd, request, arg);
  }
};

TEST_F(CateOnPty, ASpeedTheDeviceRefusesSetsPortErrorAndKeepsTheLine) {
  {
    TCate port;
    OpenLinkStyle(port);
    port.SetBaudRate(TBaudRate::__14400);  // a pty takes any rate
    EXPECT_FALSE(port.PortError());
    platform::DCB dcb;
    platform::GetCommState(port.CommId(), dcb);
    EXPECT_EQ(dcb.BaudRate, platform::CBR_14400);
  }
  NoArbitraryRates sys;
  UseSys use(sys);
  TCate port;
  OpenLinkStyle(port);
  ASSERT_GE(port.CommId(), 0);
  ASSERT_FALSE(port.PortError());
  const termios before = pty_.SlaveSettings();
  port.SetBaudRate(TBaudRate::_128000);
  EXPECT_TRUE(port.PortError());
  EXPECT_EQ(port.BaudRate(), TBaudRate::_128000);  // stored all the same
  const termios after = pty_.SlaveSettings();
  EXPECT_EQ(cfgetospeed(&after), B9600);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  platform::DCB dcb;
  platform::GetCommState(port.CommId(), dcb);
  EXPECT_EQ(dcb.BaudRate, platform::CBR_9600);
}

// Modem lines and line-error counters that the test sets, on top of a real pty.
class FakeLines : public CountingSys {
 public:
  int lines = 0;
  serial_icounter_struct counts{};
  int Ioctl(int fd, unsigned long request, void* arg) override {
    if (request == TIOCMGET) {
      *static_cast<int*>(arg) = lines;
      return 0;
    }
    if (request == TIOCGICOUNT) {
      *static_cast<serial_icounter_struct*>(arg) = counts;
      return 0;
    }
    if (request == TIOCMIWAIT) {  // a driver that cannot wait for its lines: they are polled
      errno = ENOTTY;
      return -1;
    }
    return CountingSys::Ioctl(fd, request, arg);
  }
};

TEST_F(CateOnPty, LineEventsFireInTheirOrderWithTheEnabledSet) {
  test::VirtualClock clock;
  test::UseVirtualClock use_clock(clock);
  FakeLines sys;
  UseSys use(sys);
  sys.lines = TIOCM_RNG | TIOCM_CTS;  // ringing when the port opens

  TCate port;
  const TCommEvents enabled{TCommEvent::RingTEMask, TCommEvent::BreakMask, TCommEvent::CtsMask,
                            TCommEvent::DsrMask};
  port.SetEvents(enabled);
  OpenLinkStyle(port);
  ASSERT_GE(port.CommId(), 0);
  std::vector<std::string> fired;
  const auto record = [&](const char* name) {
    return [&fired, &enabled, name](TCate&, TCommEvents events) {
      fired.push_back(name);
      EXPECT_EQ(events, enabled);
    };
  };
  port.SetOnRingTE(record("RingTE"));
  port.SetOnBreak(record("Break"));
  port.SetOnCts(record("Cts"));
  port.SetOnRing(record("Ring"));  // not enabled
  // DsrMask is enabled but its slot stays empty.

  // The ring ends, a break comes and DSR changes, all before the next look at the lines.
  sys.lines = TIOCM_CTS | TIOCM_DSR;
  sys.counts.brk = 1;
  platform::WaitFor(1000, [&] { return fired.size() >= 2; });
  platform::WaitFor(50, [] { return false; });
  EXPECT_EQ(fired, (std::vector<std::string>{"Break", "RingTE"}));

  // With no events enabled the lines are no longer looked at: the wait blocks as if idle.
  port.SetEvents({});
  platform::WaitFor(10, [] { return false; });  // a poll timer set before may still run once
  const int baseline = BlocksOfIdleWait(clock, 1000);
  port.SetEvents({TCommEvent::CtsMask});
  EXPECT_GT(BlocksOfIdleWait(clock, 1000), baseline + 100) << "the lines are polled while enabled";
  port.SetEvents({});
  EXPECT_EQ(BlocksOfIdleWait(clock, 1000), baseline);
}

TEST_F(CateOnPty, AReadWithALineErrorPendingSetsPortErrorAndReturnsTheBytes) {
  FakeLines sys;
  UseSys use(sys);
  TCate port;
  OpenLinkStyle(port);
  port.SetEvents({TCommEvent::ErrMask});
  ASSERT_GE(port.CommId(), 0);
  int errors = 0;
  port.SetOnErr([&](TCate&, TCommEvents) { ++errors; });
  pty_.WriteAll("hello");  // no OnReceive: the bytes stay queued
  platform::WaitFor(50, [] { return false; });

  ++sys.counts.frame;
  platform::WaitFor(GuardMs, [&] { return errors > 0; });
  ASSERT_EQ(errors, 1);
  EXPECT_FALSE(port.PortError());
  uint8_t buf[3] = {};
  EXPECT_EQ(port.Read(buf, sizeof buf), 3);
  EXPECT_EQ(std::string(buf, buf + 3), "hel");
  EXPECT_TRUE(port.PortError());
}

TEST_F(CateOnPty, TransmitAndTxEmptyFollowTheOutputQueue) {
  TCate port;
  OpenLinkStyle(port);
  port.SetEvents({TCommEvent::TxEmptyMask});
  ASSERT_GE(port.CommId(), 0);
  std::vector<uint16_t> transmits;
  int empties = 0;
  port.SetOnTransmit([&](TCate&, uint16_t count) { transmits.push_back(count); });
  port.SetOnTxEmpty([&](TCate&, TCommEvents) { ++empties; });

  const std::vector<uint8_t> data = Pattern(2000);
  port.Write(data.data(), static_cast<uint16_t>(data.size()));
  EXPECT_EQ(pty_.ReadFor(GuardMs, data.size()), data);
  platform::WaitFor(GuardMs, [&] { return !transmits.empty() && empties > 0; });
  ASSERT_EQ(transmits.size(), 1u);
  EXPECT_LT(transmits[0], port.TxLowCount());
  EXPECT_EQ(empties, 1);
}

TEST(CateEvents, TheMaskIsTheSumOfTheDriverBits) {
  EXPECT_EQ(EventMaskOf({}), 0);
  EXPECT_EQ(EventMaskOf({TCommEvent::RingTEMask}), 0x2000);
  EXPECT_EQ(EventMaskOf({TCommEvent::BreakMask, TCommEvent::RxCharMask}), 0x0041);
  TCommEvents all;
  for (int k = 0; k <= static_cast<int>(TCommEvent::TxEmptyMask); ++k) {
    all = TCommEvents::FromBits(static_cast<uint16_t>(all.Bits() | (1u << k)));
  }
  EXPECT_EQ(all.Bits(), 0x1FFF);
  EXPECT_EQ(EventMaskOf(all), 0x37FF);  // every event bit of the driver but EV_DSRS
}

TEST_F(CateOnPty, ANewComponentOpensOnItsInitialLine) {
  // Only the port is chosen: every other setting is the component's initial one, and the
  // line must carry it (9600 baud, 8 data bits, no parity, 1 stop bit, no flow control).
  TCate port;
  port.SetPort(TPort::Com1);
  ASSERT_GE(port.CommId(), 0);
  const termios attr = pty_.SlaveSettings();
  EXPECT_EQ(cfgetospeed(&attr), B9600);
  EXPECT_EQ(attr.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(attr.c_cflag & (PARODD | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(attr.c_iflag & (IXON | IXOFF), 0u);
  platform::DCB dcb;
  ASSERT_EQ(platform::GetCommState(port.CommId(), dcb), 0);
  EXPECT_EQ(dcb.Parity, platform::NOPARITY);
  EXPECT_EQ(dcb.ByteSize, 8);
  EXPECT_EQ(dcb.StopBits, platform::ONESTOPBIT);
  EXPECT_EQ(dcb.EvtChar, '\n');
  EXPECT_EQ(dcb.Flags & (platform::fOutxCtsFlow | platform::fOutX | platform::fInX | platform::fRtsflow), 0);
}

}  // namespace
}  // namespace tidelnk
