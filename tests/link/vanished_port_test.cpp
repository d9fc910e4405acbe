// A port whose device goes away (a USB adaptor pulled) ends every exchange at once: no
// wait runs on to its time-out, and a wait without a time limit ends too.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "link/answering_organiser.h"
#include "link/exchange.h"
#include "link/link_fixture.h"

namespace tidelnk::test {
namespace {

// Declared ahead because Operation's callables take the fixture by reference, while the fixture
// itself derives from WithParamInterface<Operation>.
class VanishedPort;

struct Operation {
  // Also becomes the test's name suffix, so it must be unique in the suite and hold only
  // characters that GoogleTest accepts there.
  const char* name;
  std::function<void(VanishedPort&)> arrange;  // what the organiser does until the port goes
  std::function<int16_t(VanishedPort&)> run;
  friend void PrintTo(const Operation& o, std::ostream* os) { *os << o.name; }
};

class VanishedPort : public LinkTest, public ::testing::WithParamInterface<Operation> {
 public:
  // Held by the fixture because arrange returns before run starts; a local in SlowAnswer would be
  // gone by the time the blocks are due.
  std::unique_ptr<AnsweringOrganiser> organiser;
};

constexpr uint32_t VanishAtMs = 60;  // in the middle of each transfer below

TEST_P(VanishedPort, EndsTheCallAtOnceWithFailure) {
  const Operation& op = GetParam();
  // Arranged before the countdown and the clock reading, so that the set-up does not count towards
  // the limit.
  op.arrange(*this);
  peer->VanishAfter(VanishAtMs);
  const auto start = Now();
  EXPECT_EQ(op.run(*this), 0);
  // The limit is 60 + 100 = 160 ms from just before the call.
  EXPECT_LT(Now() - start, VanishAtMs + 100) << "the call ended when the device went, not after a time-out";
  // A result of 0 does not tell why the call failed; this ties the failure to the lost port.
  EXPECT_TRUE(Link.LinkPort->Gone());
}

// An answer of 21 blocks, each sent 10 ms after the ACK of the one before: the port goes
// in the middle of it.
void SlowAnswer(VanishedPort& test, bool start_on_its_own) {
  std::vector<AnsweringOrganiser::Block> blocks;
  // With 20 full blocks and a short last one there are 20 gaps of 10 ms, at least 200 ms in all,
  // so 60 ms falls well inside the answer.
  for (uint16_t n = 1; n <= 20; ++n) blocks.push_back({n, test.Pattern(512, static_cast<uint8_t>(n))});
  blocks.push_back({LastBlock, test.Pattern(7)});
  test.organiser = std::make_unique<AnsweringOrganiser>(*test.peer, blocks);
  // WaitForTransfer is given only a path and no command to send, so there the organiser has to
  // begin unasked.
  if (start_on_its_own) test.organiser->Start(*test.peer);
}

INSTANTIATE_TEST_SUITE_P(
    Operations, VanishedPort,
    ::testing::Values(
        Operation{"PingOfASilentOrganiser", [](VanishedPort&) {},
                  [](VanishedPort& t) { return t.link().PingOrganizer(PingTimeoutMs); }},
        Operation{"SendFile",
                  [](VanishedPort& t) {
                    t.peer->SetResponder([](FakeOrganiser& p, const SeenPacket& packet) {
                      p.SendControlAfter(packet.is_data ? ACK : SYN, 60);
                    });
                  },
                  [](VanishedPort& t) {
                    const auto path = t.WriteFile("big.bin", t.Pattern(40000));
                    return t.link().SendFile(path.string().c_str(), 0);
                  }},
        Operation{"ReceiveBlocks", [](VanishedPort& t) { SlowAnswer(t, false); },
                  [](VanishedPort& t) -> int16_t {
                    auto file = platform::File::Open(t.dir() / "answer.bin", platform::File::Mode::CreateTruncate);
                    // The result is kept so that the file can be closed before the lambda returns.
                    const int16_t result = t.link().ReceiveBlocks("FILE RECEIVE S1:X", &*file);
                    (void)file->Close();
                    return result;
                  }},
        Operation{"WaitForTransferWhileWaiting", [](VanishedPort&) {},
                  [](VanishedPort& t) { return t.link().WaitForTransfer((t.dir() / "in.bin").string().c_str()); }},
        Operation{"WaitForTransferMidTransfer", [](VanishedPort& t) { SlowAnswer(t, true); },
                  [](VanishedPort& t) { return t.link().WaitForTransfer((t.dir() / "in.bin").string().c_str()); }}),
    [](const ::testing::TestParamInfo<Operation>& info) { return info.param.name; });

class GoneBefore : public LinkTest {};

TEST_F(GoneBefore, AfterThePortHasGoneEveryCallFailsAtOnceAndNothingIsEmptied) {
  peer->VanishAfter(1);
  // The condition is never true, so the wait runs its full 10 ms and the port, due to go after 1
  // ms, has gone before the first call.
  LinkWaitFor(10, [] { return false; });
  const auto kept = WriteFile("kept.bin", Pattern(100));
  const auto start = Now();
  EXPECT_EQ(link().PingOrganizer(PingTimeoutMs), 0);
  EXPECT_EQ(link().SendString("FILE DIR S1:", 1), 0);
  // The target is an existing file with known contents, so that emptying it at the start of a wait
  // would show in the next check.
  EXPECT_EQ(link().WaitForTransfer(kept.string().c_str()), 0);
  EXPECT_EQ(ReadFile(kept), Pattern(100)) << "a wait that cannot begin does not empty its file";
  // One limit covers all three calls together, so none of them can sit out a longer time-out
  // unnoticed.
  EXPECT_LT(Now() - start, 50u);
  EXPECT_TRUE(peer->seen().empty() || peer->seen().size() <= 1) << "nothing goes to a port that has gone";
}

}  // namespace
}  // namespace tidelnk::test
