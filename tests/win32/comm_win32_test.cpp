// The comm driver on Windows, on the COM port that TIDELNK_COM1 names, with tidelnk-sim at
// its other end (tests/win32/sim_relay.py runs this program and serves the sim): a reply
// handed on as one notification once it is whole, the line events as the port gives them,
// and each way a port cannot be had, in one sentence.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "link/packets.h"
#include "platform/comm.h"
#include "platform/comm_failure.h"
#include "platform/win32/win32_text.h"
#include "platform/win32/windows_api.h"
#include "support/relayed_sim.h"
#include "support/temp_folder.h"

namespace tidelnk::test {
namespace {

using namespace tidelnk::platform;

constexpr uint8_t Enq = 5, Syn = 22;

class Notifications final : public MessageTarget {
 public:
  int32_t WindowProc(uint16_t message, uint16_t, uint32_t lparam) override {
    if (message == WM_COMMNOTIFY) codes.push_back(static_cast<uint16_t>(lparam));
    return 0;
  }
  int Count(uint16_t code) const { return static_cast<int>(std::count(codes.begin(), codes.end(), code)); }
  std::vector<uint16_t> codes;
};

std::vector<std::string> g_notes;

DCB Line8O1() {
  DCB line;
  line.BaudRate = CBR_9600;
  line.ByteSize = 8;
  line.Parity = ODDPARITY;
  line.StopBits = ONESTOPBIT;
  return line;
}

class CommOnSim : public ::testing::Test {
 protected:
  void SetUp() override {
    g_notes.clear();
    SetCommNoteHook([](const std::string& note) { g_notes.push_back(note); });
  }
  void TearDown() override {
    if (id_ >= 0) CloseComm(id_);
    SetCommNoteHook(nullptr);
  }
  void Open() {
    id_ = OpenComm("COM1:", 2048, 2048, Line8O1());
    ASSERT_GE(id_, 0) << LastCommFailure().action << " " << LastCommFailure().device << ": "
                      << LastCommFailure().reason;
    ASSERT_TRUE(EnableCommNotification(id_, &target_, 1024, 0));
  }
  void SendControl(uint8_t code) {
    TIrControlPacket packet;
    packet.Fill(code, 0x80);
    ASSERT_EQ(WriteComm(id_, packet.Bytes().data(), static_cast<int16_t>(packet.Bytes().size())), 8);
  }

  RelayedSim sim_{"", "", {"--unpaced"}};
  int16_t id_ = -1;
  Notifications target_;
};

TEST_F(CommOnSim, AReplyIsHandedOnInOneNotificationOnceItIsWhole) {
  Open();
  DCB state;
  ASSERT_EQ(GetCommState(id_, state), 0);
  EXPECT_EQ(state.BaudRate, CBR_9600);
  EXPECT_EQ(state.Parity, ODDPARITY) << "the settings asked for (a pty drops the parity bit itself)";
  // Whole at 8 bytes, the length of a control packet.
  ASSERT_TRUE(SetCommWholeInputTest(id_, [](std::span<const uint8_t> queued) {
    return QueuedInput{queued.size() >= 8, queued.size() < 8 ? 8 - queued.size() : 0};
  }));
  for (int round = 0; round < 3; ++round) {
    target_.codes.clear();
    SendControl(Enq);
    ASSERT_TRUE(WaitFor(5000, [&] { return target_.Count(CN_RECEIVE) > 0; })) << "no answer to ENQ";
    COMSTAT stat;
    EXPECT_EQ(GetCommError(id_, &stat), 0);
    EXPECT_EQ(stat.cbInQue, 8) << "the whole packet waits";
    uint8_t reply[16] = {};
    EXPECT_EQ(ReadComm(id_, reply, sizeof reply), 8);
    EXPECT_EQ(reply[7], Syn);
    DispatchWaitingMessages();
    EXPECT_EQ(target_.Count(CN_RECEIVE), 1) << "one notification for the whole reply";
  }
}

TEST_F(CommOnSim, LineEventsComeWhereThePortGivesThemAndReadsGoOnEitherWay) {
  Open();
  SetCommEventMask(id_, EV_CTS | EV_DSR | EV_RLSD | EV_RING | EV_BREAK | EV_ERR | EV_RXCHAR);
  SendControl(Enq);
  ASSERT_TRUE(WaitFor(5000, [&] { return target_.Count(CN_RECEIVE) > 0; })) << "reads go on";
  EXPECT_NE(GetCommEventMask(id_, 0xFFFF) & EV_RXCHAR, 0) << "the bytes' own event";
  // A real UART waits in WaitCommEvent for its lines; Wine on a pseudo-terminal refuses (it
  // cannot read a pty's modem lines), and the driver says so once.
  const bool refused = !g_notes.empty();
  std::printf("line events on %s: %s\n", CommDevicePath(1).c_str(),
              refused ? g_notes.front().c_str() : "WaitCommEvent waits for them");
  RecordProperty("line_events", refused ? "refused by the port" : "WaitCommEvent");
  if (refused) {
    EXPECT_EQ(g_notes.size(), 1u);
    EXPECT_NE(g_notes.front().find("WaitCommEvent"), std::string::npos) << g_notes.front();
  }
}

TEST_F(CommOnSim, APortThatCannotBeHadSaysWhyInOneSentence) {
  Open();
  EXPECT_EQ(OpenComm("COM1:", 2048, 2048, Line8O1()), IE_OPEN) << "open already, in this program";
  EXPECT_EQ(LastCommFailure().reason, "the port is in use by this program");

  // A port that this computer does not have (COM250 is mapped to nothing here).
  ScopedEnv nowhere("TIDELNK_COM2", "\\\\.\\COM250");
  EXPECT_EQ(OpenComm("COM2:", 2048, 2048, Line8O1()), IE_BADID);
  EXPECT_EQ(LastCommFailure().reason, "there is no such port");
  EXPECT_EQ(LastCommFailure().device, "COM250") << "named as a person knows it";
  EXPECT_EQ(OpenComm("COM256:", 2048, 2048, Line8O1()), IE_BADID) << "Windows has COM1 to COM255";
}

TEST_F(CommOnSim, APortHeldByAnotherProgramIsInUse) {
  // Windows opens a port for one handle at a time: a second open fails with
  // ERROR_ACCESS_DENIED.  Wine keeps no such rule for its serial ports.
  const std::wstring device = WideFromCodePage(CommDevicePath(1));
  HANDLE other = ::CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  HANDLE second = ::CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (second != INVALID_HANDLE_VALUE) {
    ::CloseHandle(second);
    ::CloseHandle(other);
    GTEST_SKIP() << "this system lets two handles open one port (Wine does)";
  }
  EXPECT_EQ(OpenComm("COM1:", 2048, 2048, Line8O1()), IE_OPEN);
  EXPECT_EQ(LastCommFailure().reason, "the port is in use by another program");
  ::CloseHandle(other);
}

TEST_F(CommOnSim, APortThatGoesDuringATransferEndsItsReadsAndWrites) {
  Open();
  SendControl(Enq);
  ASSERT_TRUE(WaitFor(5000, [&] { return target_.Count(CN_RECEIVE) > 0; }));
  uint8_t reply[16];
  (void)ReadComm(id_, reply, sizeof reply);
  sim_.Control("quit");  // the organiser's end of the line goes, as an adaptor pulled out
  ASSERT_TRUE(WaitFor(5000, [&] { return (GetCommError(id_, nullptr) & CE_IOE) != 0; })) << "the port has gone";
  EXPECT_EQ(LastCommFailure().reason, "the port has gone (was the adaptor unplugged?)");
  EXPECT_EQ(WriteComm(id_, reply, 8), WriteRefused);
  EXPECT_GT(target_.Count(CN_EVENT), 0) << "the owner learns of it while it waits";
}

}  // namespace
}  // namespace tidelnk::test
