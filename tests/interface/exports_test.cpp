// The exported functions end to end: libtidelnk.so over a pseudo-terminal to
// tidelnk-sim, the substitute organiser, serving a temporary folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "interface/sim_link_fixture.h"

namespace tidelnk::test {
namespace {

class ExportsTest : public SimLinkTest {};

TEST_F(ExportsTest, OnlineWithAPresentOrganiser) {
  OpenOnSim();
  EXPECT_EQ(IRONLINE(), 1);
  ASSERT_FALSE(trace_.empty());
  EXPECT_EQ(trace_.front().bytes, Bytes({0, 0, 0, 0, 0, 0x96, 0x82, 0x05}));
}

TEST_F(ExportsTest, OnlineWithASilentOrganiserFailsAfterTenSeconds) {
  OpenOnSim({"--unpaced", "--fault", "silent"});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(IRONLINE(), 0);
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(seconds, 9.9);
  EXPECT_LT(seconds, 30.0);
}

// IROPEN on `device`: its result, the reason's error number and text, and how long the
// first talking call took after it.
struct OpenOutcome {
  int16_t opened;
  int32_t error;
  std::string reason;
  int16_t online;
  double online_seconds;
};

OpenOutcome OpenDevice(const std::string& device) {
  ::setenv("TIDELNK_COM1", device.c_str(), 1);
  OpenOutcome outcome{};
  outcome.opened = IROPEN();
  char reason[200];
  outcome.error = IRPORTERROR(reason, sizeof reason);
  outcome.reason = reason;
  const auto start = std::chrono::steady_clock::now();
  outcome.online = IRONLINE();
  outcome.online_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return outcome;
}

TEST_F(ExportsTest, APortThatCannotBeOpenedLeavesTheLinkClosedAndSaysWhy) {
  OpenOnSim();
  ASSERT_EQ(IRCLOSE(), 1);
  EXPECT_EQ(IRPORTERROR(nullptr, 0), 0) << "the last open succeeded";
  const std::string pty = sim_->device();
  // Another program holds the port, as a modem manager probing it would.
  const pid_t holder = ::fork();
  if (holder == 0) {
    const int fd = ::open(pty.c_str(), O_RDWR | O_NOCTTY);
    ::flock(fd, LOCK_EX);
    ::pause();
    ::_exit(0);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const struct {
    const char* what;
    std::string device;
    int error;
  } cases[] = {
      {"a device that does not exist", (local("ttyUSB9")).string(), ENOENT},
      {"a file that is no serial port", "/dev/null", ENOTTY},
      {"a port another program has", pty, EBUSY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const OpenOutcome outcome = OpenDevice(c.device);
    EXPECT_EQ(outcome.opened, 0);
    EXPECT_EQ(outcome.error, c.error);
    EXPECT_NE(outcome.reason.find(c.device), std::string::npos) << outcome.reason;
    EXPECT_NE(outcome.reason.find(std::strerror(c.error)), std::string::npos) << outcome.reason;
    EXPECT_EQ(outcome.online, 0);
    EXPECT_LT(outcome.online_seconds, 1.0) << "a closed link fails at once, not after its time-outs";
  }
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);

  // A user without permission on the device (as the organiser's owner before joining the
  // serial port's group): the device's permissions taken away, which binds its owner too,
  // and for root (whom they do not bind) another user.
  struct stat device {};
  ASSERT_EQ(::stat(pty.c_str(), &device), 0);
  ASSERT_EQ(::chmod(pty.c_str(), 0), 0);
  EXPECT_EXIT(
      {
        if (::getuid() == 0 && ::setuid(65534) != 0) std::_Exit(2);
        const OpenOutcome outcome = OpenDevice(pty);
        std::_Exit(outcome.opened == 0 && outcome.error == EACCES ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  ASSERT_EQ(::chmod(pty.c_str(), device.st_mode & 07777), 0);
  EXPECT_EQ(OpenDevice(pty).opened, 1) << "the port opens once it is free";
  EXPECT_EQ(IRPORTERROR(nullptr, 0), 0);
}

TEST_F(ExportsTest, APortWhoseDeviceGoesEndsEveryCallAtOnce) {
  // The organiser's end of the line goes mid-transfer, as a USB adaptor pulled out: the call
  // in progress and every call after it fail at once, and IRPORTERROR says what happened.
  const struct {
    const char* what;
    const char* start;  // what the organiser is told to do first
    std::function<int16_t(ExportsTest&)> call;
  } cases[] = {
      {"IRGET", "push LONG.BIN", [](ExportsTest& t) { return IRGET(t.local("got.bin").c_str()); }},
      {"IRSENDFILE", nullptr,
       [](ExportsTest& t) {
         EXPECT_EQ(IRSENDCOMMAND("DATA SEND", 0), 1);
         return IRSENDFILE(t.local("out.bin").c_str(), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OpenOnSim({});  // at the line rate, so that the transfer is in progress when the sim goes
    const std::string device = sim_->device();
    Write(root() / "LONG.BIN", Pattern(20000));
    Write(local("out.bin"), Pattern(20000));
    if (c.start != nullptr) {
      ASSERT_EQ(sim_->Control(c.start).rfind("ok", 0), 0u);
    }
    std::thread unplug([this] {
      std::this_thread::sleep_for(std::chrono::milliseconds(2000));
      sim_->Signal(SIGKILL);
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(c.call(*this), 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    unplug.join();
    EXPECT_LT(seconds, 4.0) << "ended when the device went, not after the time-outs";
    char reason[200];
    EXPECT_EQ(IRPORTERROR(reason, sizeof reason), EIO);
    EXPECT_NE(std::string(reason).find("cannot use " + device), std::string::npos) << reason;
    const auto after = std::chrono::steady_clock::now();
    EXPECT_EQ(IRONLINE(), 0);
    EXPECT_EQ(IRGET(local("never.bin").c_str()), 0);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - after).count(), 1.0);
    EXPECT_FALSE(std::filesystem::exists(local("never.bin")));
    EXPECT_EQ(IRCLOSE(), 1);
    sim_.reset();
  }
}

TEST_F(ExportsTest, ThePortAndItsDeviceAreChosenWithoutTheDialog) {
  sim_ = std::make_unique<SimProcess>(TIDELNK_SIM_PATH, root(), std::vector<std::string>{"--unpaced"});
  ::unsetenv("TIDELNK_COM1");
  EXPECT_EQ(IRSETDEVICE(3, sim_->device().c_str()), 1);
  EXPECT_EQ(IRSETPORT(3), 1) << "the link opens on the device named for COM3";
  EXPECT_EQ(IRONLINE(), 1);
  const std::string settings = [&] {
    std::ifstream in(local("config") / "TIDELNK.INI");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }();
  EXPECT_NE(settings.find("ComPort=3"), std::string::npos) << settings;
  EXPECT_NE(settings.find("COM3=" + sim_->device()), std::string::npos) << settings;
  for (const int16_t bad : {0, 5, -1}) EXPECT_EQ(IRSETPORT(bad), 3) << bad;
  EXPECT_EQ(IRSETDEVICE(10, "/dev/ttyUSB0"), 3);
  EXPECT_EQ(IRSETDEVICE(1, "/dev/tty\nComPort=9"), 3) << "a line break would add a line to the file";
  EXPECT_EQ(IRSETDEVICE(3, ""), 1);
  EXPECT_EQ(IRCLOSE(), 1);
  std::ifstream in(local("config") / "TIDELNK.INI");
  const std::string cleared((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(cleared.find(sim_->device()), std::string::npos) << cleared;
}

TEST_F(ExportsTest, APortChosenBeforeAnySettingsWereReadKeepsTheOthers) {
  // Settings are read once in a process: a fresh one, in which no other test has read them.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::ofstream(local("config") / "TIDELNK.INI") << "[I/O]\nComPort=2\n[Organizer]\nOrganizerModel=1\n";
        const int16_t port_read = IRGETPORT();
        ::setenv("TIDELNK_COM4", local("no-such-device").c_str(), 1);
        const int16_t chosen = IRSETPORT(4);  // COM4 opens a device that does not exist
        std::ifstream in(local("config") / "TIDELNK.INI");
        const std::string settings((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const bool kept = settings.find("ComPort=4") != std::string::npos &&
                          settings.find("OrganizerModel=1") != std::string::npos;  // not a start value
        std::fprintf(stderr, "read %d, chosen %d, then %d; file: %s\n", port_read, chosen, IRGETPORT(),
                     settings.c_str());
        const bool right = port_read == 2 && chosen == 0 && kept && IRGETPORT() == 4;
        std::filesystem::remove_all(local(""));  // this process's own folder
        std::_Exit(right ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

TEST_F(ExportsTest, TalkingOnAClosedLinkFailsAtOnce) {
  EXPECT_EQ(IRONLINE(), 0);
  EXPECT_EQ(IRSENDCOMMAND("FILE DIR S1:", 1), 0);
  EXPECT_EQ(IRSENDFILE("/etc/hostname", 0), 0);
  EXPECT_EQ(IRGET("/tmp/never"), 0);
  EXPECT_TRUE(trace_.empty());
}

TEST_F(ExportsTest, CallsFromAnotherThreadThanTheLinksAreRefusedAtOnce) {
  // The port is a source of the opening thread's loop: another thread would wait for
  // replies that only the owner's loop can deliver.
  OpenOnSim();
  int16_t online = -1, close = -1, open = -1;
  double seconds = 0;
  std::thread([&] {
    const auto start = std::chrono::steady_clock::now();
    online = IRONLINE();
    close = IRCLOSE();
    open = IROPEN();
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }).join();
  EXPECT_EQ(online, 0);
  EXPECT_EQ(close, 0) << "another thread may not close the link";
  EXPECT_EQ(open, 0) << "nor reopen it";
  EXPECT_LT(seconds, 5.0) << "refused at once, not after the 10 s of a ping";
  EXPECT_TRUE(trace_.empty()) << "nothing was sent for the other thread";
  EXPECT_EQ(IRONLINE(), 1) << "the link still serves its own thread";
}

TEST_F(ExportsTest, SendCommandPutsTheTextAndItsNulIntoOneNumberedBlock) {
  OpenOnSim();
  EXPECT_EQ(IRSENDCOMMAND("FILE DIR S1:", 1), 1);
  EXPECT_EQ(IRSENDCOMMAND("FILE SEND S1:A", 0), 1);
  const auto blocks = SentBlocks();
  ASSERT_EQ(blocks.size(), 2u);
  const std::string dir_text = "FILE DIR S1:";
  EXPECT_EQ(blocks[0].block, 0xFFFF);
  EXPECT_EQ(blocks[0].data, Bytes(dir_text.c_str(), dir_text.c_str() + dir_text.size() + 1));
  EXPECT_EQ(blocks[1].block, 1);
  EXPECT_EQ(blocks[1].type, 0x81);
  // The whole wire image of the second command: header, text, NUL and checksum.
  const std::string text = "FILE SEND S1:A";
  Bytes expected = {0, 0, 0, 0, 0, 0x96, 0x81, 0x10, 0x01, 0x00, 0x01, 0x40, 0xFE, 15, 0};
  uint16_t sum = 0;
  for (char c : text) {
    expected.push_back(static_cast<uint8_t>(c));
    sum = static_cast<uint16_t>(sum + static_cast<uint8_t>(c));
  }
  expected.push_back(0);
  expected.push_back(static_cast<uint8_t>(sum & 0xFF));
  expected.push_back(static_cast<uint8_t>(sum >> 8));
  Bytes sent;
  for (const auto& p : trace_)
    if (p.direction == 0 && p.outcome == 255) sent = p.bytes;
  EXPECT_EQ(sent, expected);
}

TEST_F(ExportsTest, SendCommandRefusesATextLongerThan511Characters) {
  OpenOnSim();
  const std::string too_long(512, 'x');
  EXPECT_EQ(IRSENDCOMMAND(too_long.c_str(), 1), 3);
  EXPECT_TRUE(trace_.empty());
}

TEST_F(ExportsTest, SentFileImagesArriveByteExact) {
  // Type 2 leaves out the image's name and blank; the organiser stores what follows.
  OpenOnSim();
  for (size_t size : {size_t{0}, size_t{1000}, size_t{1024}, size_t{70000}}) {
    SCOPED_TRACE(size);
    const std::string name = "F" + std::to_string(size) + ".BIN";
    const Bytes content = Pattern(size + 3);
    Write(local(name), ImageOf(name, Bytes(content.begin(), content.begin() + static_cast<long>(size))));
    ASSERT_EQ(IRSENDCOMMAND(("FILE SEND S1:" + name).c_str(), 0), 1);
    EXPECT_EQ(IRSENDFILE(local(name).c_str(), 2), 1);
    EXPECT_EQ(Read(root() / name), Bytes(content.begin(), content.begin() + static_cast<long>(size)));
  }
}

TEST_F(ExportsTest, ARefusedBlockIsSentAgain) {
  OpenOnSim();
  const Bytes content = Pattern(3000);
  Write(local("R.BIN"), content);
  ASSERT_EQ(IRSENDCOMMAND("DATA SEND", 0), 1);
  EXPECT_EQ(sim_->Control("fault nak@2").rfind("ok", 0), 0u);
  EXPECT_EQ(IRSENDFILE(local("R.BIN").c_str(), 0), 1);
  EXPECT_EQ(Read(root() / "DATA.BOX"), content);
  const auto blocks = SentBlocks();
  ASSERT_GE(blocks.size(), 3u);
  EXPECT_EQ(blocks[2].block, blocks[3].block) << "the refused block goes out again with its number";
}

TEST_F(ExportsTest, CanFromTheOrganiserFailsTheSend) {
  OpenOnSim();
  Write(local("C.BIN"), Pattern(3000));
  ASSERT_EQ(IRSENDCOMMAND("DATA SEND", 0), 1);
  sim_->Control("fault can-rx@2");
  EXPECT_EQ(IRSENDFILE(local("C.BIN").c_str(), 0), 0);
  EXPECT_FALSE(std::filesystem::exists(root() / "DATA.BOX"));
  EXPECT_EQ(SentCodes().back(), 24) << "the library gives up with CAN";
}

TEST_F(ExportsTest, GetReceivesATransferTheOrganiserStarts) {
  OpenOnSim();
  const Bytes content = Pattern(5000);
  Write(root() / "PUSHED.BIN", content);
  sim_->Control("fault corrupt@2");
  EXPECT_EQ(sim_->Control("push PUSHED.BIN").rfind("ok", 0), 0u);
  EXPECT_EQ(IRGET(local("got.bin").c_str()), 1);
  EXPECT_EQ(Read(local("got.bin")), content) << "the corrupted block is asked for again and stored once";
  const auto codes = SentCodes();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 21), 1) << "one NAK";
}

TEST_F(ExportsTest, GetAnswersInTheOrganisersFamily) {
  OpenOnSim({"--unpaced", "--family", "90"});
  Write(root() / "N.TXT", Pattern(10));
  sim_->Control("push N.TXT");
  EXPECT_EQ(IRGET(local("n.txt").c_str()), 1);
  for (const auto& p : trace_) {
    if (p.direction == 0) {
      EXPECT_EQ(p.bytes[6], 0x92) << "every control packet answers in family 90h";
    }
  }
  EXPECT_EQ(IRSENDCOMMAND("FILE DIR S1:", 1), 1);
  EXPECT_EQ(SentBlocks().back().type, 0x91);
}

TEST_F(ExportsTest, GetStartsAFreshFileWhenTheOrganiserAbandonsAfterAnAck) {
  // The organiser sends CAN in place of its block 2 (after the ACK of block 1) or its block
  // 3 (after the ACK of block 2), then another file: IRGET gives that file alone.
  OpenOnSim();
  const Bytes first = Pattern(3000), second = Bytes(2600, 0x5C);
  Write(root() / "FIRST.BIN", first);
  Write(root() / "SECOND.BIN", second);
  for (const char* fault : {"fault can-tx@2", "fault can-tx@3"}) {
    SCOPED_TRACE(fault);
    trace_.clear();
    g_cancels_sent = 0;
    g_cancels_answered = 0;
    ASSERT_EQ(sim_->Control(fault).rfind("ok", 0), 0u);
    ASSERT_EQ(sim_->Control("push FIRST.BIN").rfind("ok", 0), 0u);
    // The second file goes once the library has answered the abandon with its own CAN (or
    // after 5 s without one, so that a library that misses the abandon fails, not hangs).
    bool answered = false;
    std::string pushed;
    std::thread organiser([&] {
      for (int i = 0; i < 500 && g_cancels_answered == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      answered = g_cancels_sent > 0;
      pushed = PushWhenIdle("SECOND.BIN");
    });
    const int16_t result = IRGET(local("got.bin").c_str());
    organiser.join();
    EXPECT_TRUE(answered) << "the abandon is answered with CAN";
    ASSERT_EQ(pushed.rfind("ok", 0), 0u) << pushed;
    EXPECT_EQ(result, 1);
    EXPECT_EQ(Read(local("got.bin")), second);
  }
}

// At the line rate: a block damaged or misnumbered every time it is sent, and a line so
// slow that no block arrives within the reply wait.  Each would go on for ever without the
// bound on a transfer without progress.
struct Stall {
  const char* name;
  std::vector<std::string> args;
  const char* fault;  // armed for each of the first 40 data packets the organiser sends
  friend void PrintTo(const Stall& stall, std::ostream* os) { *os << stall.name; }
};

class GetStall : public ExportsTest, public ::testing::WithParamInterface<Stall> {};

TEST_P(GetStall, IsAbandonedAfterTenSecondsAndTheNextTransferLandsInAFreshFile) {
  const Stall& c = GetParam();
  OpenOnSim(c.args);
  const Bytes stuck = Pattern(2000), next = Bytes(100, 0x3E);
  Write(root() / "STUCK.BIN", stuck);
  Write(root() / "NEXT.BIN", next);
  for (int n = 1; c.fault != nullptr && n <= 40; ++n) {
    ASSERT_EQ(sim_->Control(std::string("fault ") + c.fault + "@" + std::to_string(n)).rfind("ok", 0), 0u);
  }
  g_cancels_sent = 0;
  g_cancels_answered = 0;
  ASSERT_EQ(sim_->Control("push STUCK.BIN").rfind("ok", 0), 0u);
  const auto start = std::chrono::steady_clock::now();
  double seconds = -1;
  std::string pushed;
  std::thread organiser([&] {
    for (int i = 0; i < 3000 && g_cancels_sent == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The organiser's answer to the CAN, before its next transfer (see g_cancels_answered).
    for (int i = 0; i < 300 && g_cancels_answered == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    sim_->Control("fault clear");
    pushed = PushWhenIdle("NEXT.BIN");
  });
  EXPECT_EQ(IRGET(local("got.bin").c_str()), 1);
  organiser.join();
  EXPECT_EQ(pushed.rfind("ok", 0), 0u) << pushed;
  EXPECT_GE(seconds, 9.5);
  EXPECT_LT(seconds, 25.0) << "abandoned after about 10 s without a block stored";
  EXPECT_EQ(Read(local("got.bin")), next);
}

INSTANTIATE_TEST_SUITE_P(Stalls, GetStall,
                         ::testing::Values(Stall{"DamagedEveryTime", {}, "corrupt"},
                                           Stall{"MisnumberedEveryTime", {}, "renumber"},
                                           Stall{"LineTooSlowForABlock", {"--rate", "1200"}, nullptr}),
                         [](const ::testing::TestParamInfo<Stall>& info) { return info.param.name; });

TEST_F(ExportsTest, PacketsSplitIntoChunksWithNoiseBetweenCostNoRetries) {
  // Pieces of 7 bytes 5 ms apart, longer than the port's quiet time: every packet reaches
  // the library in many reads, as through a USB-serial adaptor.
  OpenOnSim({"--unpaced", "--fault", "chunk:7:5", "--fault", "noise:3"});
  const Bytes content = Pattern(1500);
  Write(root() / "SPLIT.BIN", content);
  sim_->Control("push SPLIT.BIN");
  EXPECT_EQ(IRGET(local("split.bin").c_str()), 1);
  EXPECT_EQ(Read(local("split.bin")), content);
  const auto codes = SentCodes();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 21), 0) << "no NAK for a packet that came in pieces";

  Write(local("OUT.BIN"), content);
  ASSERT_EQ(IRSENDCOMMAND("DATA SEND", 0), 1);
  EXPECT_EQ(IRSENDFILE(local("OUT.BIN").c_str(), 0), 1);
  EXPECT_EQ(Read(root() / "DATA.BOX"), content);
  const auto blocks = SentBlocks();
  for (size_t i = 1; i < blocks.size(); ++i) {
    EXPECT_FALSE(blocks[i].block == blocks[i - 1].block && blocks[i].data == blocks[i - 1].data)
        << "block " << blocks[i].block << " was sent twice: a reply in pieces was missed";
  }
}

std::atomic<int> g_close_result{-1};
void CloseFromHandler(int fd, int16_t, void*) {
  char c;
  (void)::read(fd, &c, 1);
  g_close_result = IRCLOSE();
}

TEST_F(ExportsTest, ClosingFromInsideAWaitIsRefused) {
  OpenOnSim();
  g_close_result = -1;
  int wake[2];
  ASSERT_EQ(::pipe(wake), 0);
  const int32_t watch = IRWATCHFD(wake[0], IR_FD_READABLE, CloseFromHandler, nullptr);
  ASSERT_GT(watch, 0);
  Write(root() / "W.BIN", Pattern(2000));
  sim_->Control("push W.BIN");
  ASSERT_EQ(::write(wake[1], "x", 1), 1);
  EXPECT_EQ(IRGET(local("w.bin").c_str()), 1);
  EXPECT_EQ(g_close_result.load(), 0) << "IRCLOSE inside the wait is refused";
  EXPECT_EQ(Read(local("w.bin")), Pattern(2000));
  IRUNWATCHFD(watch);
  ::close(wake[0]);
  ::close(wake[1]);
  EXPECT_EQ(IRCLOSE(), 1);
}

std::atomic<int> g_hangups{0};
void CountHangUp(int, int16_t events, void*) {
  if (events & IR_FD_HANGUP) ++g_hangups;
}

TEST_F(ExportsTest, WatchedDescriptorsMustBeOpenAndAHangUpIsReportedOnce) {
  g_hangups = 0;
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const int closed = ::dup(pipe_ends[0]);
  ::close(closed);
  EXPECT_EQ(IRWATCHFD(closed, IR_FD_READABLE, CountHangUp, nullptr), 0) << "a descriptor that is not open";
  EXPECT_EQ(IRWATCHFD(pipe_ends[0], IR_FD_READABLE, nullptr, nullptr), 0) << "no handler";

  const int32_t watch = IRWATCHFD(pipe_ends[0], IR_FD_READABLE, CountHangUp, nullptr);
  ASSERT_GT(watch, 0);
  ::close(pipe_ends[1]);  // the reading end now reports a hang-up for as long as it is open
  OpenOnSim();
  EXPECT_EQ(IRONLINE(), 1);  // a wait of the library serves the watch
  EXPECT_EQ(IRONLINE(), 1);
  EXPECT_EQ(g_hangups.load(), 1);
  IRUNWATCHFD(watch);
  ::close(pipe_ends[0]);
}

TEST_F(ExportsTest, AQuitMessageEndsTheCallingProgramFromInsideAWait) {
  // The listing's wait meets the quit message while its scratch file is alive: the file
  // goes with the program (the fixture finds TMPDIR empty).
  OpenOnSim({"--unpaced", "--fault", "silent"});
  IRSETMODEL(0);
  const std::function<void()> calls[] = {[] { IRONLINE(); }, [this] { IRDIR("S1:", local("listing").c_str()); }};
  for (const auto& call : calls) {
    EXPECT_EXIT(
        {
          IRPOSTQUIT(9);
          call();
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(9), "");
  }
}

}  // namespace
}  // namespace tidelnk::test
