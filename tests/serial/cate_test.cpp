#include "serial/cate.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "platform/comm.h"
#include "platform/comm_sys.h"
#include "platform/event_loop.h"
#include "support/pty_pair.h"
#include "support/virtual_clock.h"

namespace tidelnk {
namespace {

using test::PtyPair;
using test::ScopedEnv;

constexpr uint32_t kGuardMs = 5000;  // hang guard only

// A settings folder of its own, so that no user's [Devices] section is read.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "cate-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp";
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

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
    return CommSys::TcSetAttr(fd, action, attr);
  }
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

  TempDir config_;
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

TEST_F(CateOnPty, BytesWrittenArriveAtTheFarEnd) {
  TCate port;
  OpenLinkStyle(port);
  ASSERT_GE(port.CommId(), 0);
  const std::vector<uint8_t> packet = Pattern(529);
  port.Write(packet.data(), static_cast<uint16_t>(packet.size()));
  EXPECT_EQ(pty_.ReadFor(kGuardMs, packet.size()), packet);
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
  platform::WaitFor(kGuardMs, [&] { return received.bytes.size() >= burst.size(); });
  // Long enough for a stray second notification to show.
  platform::WaitFor(100, [] { return false; });

  ASSERT_EQ(received.counts.size(), 1u);
  EXPECT_EQ(received.counts[0], burst.size());
  EXPECT_EQ(received.bytes, burst);
}

}  // namespace
}  // namespace tidelnk
