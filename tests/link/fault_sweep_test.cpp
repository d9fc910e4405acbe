// Fault sweeps over the transfer loops: the organiser's N-th packet is lost, or
// damaged, for N = 1, 2, 3 ... until a run meets no fault.  Every run must end
// (on the virtual clock), and a success must carry exactly the data sent.
#include <gtest/gtest.h>

#include "link/answering_organiser.h"
#include "link/link_fixture.h"

namespace tidelnk::test {
namespace {

enum class Fault { Lose, Damage };

class FaultSweepTest : public LinkTest {
 protected:
  // Arms the fault on the organiser's `n`-th packet; `fired` tells whether the run got that far.
  void Arm(Fault fault, int n) {
    sent_ = 0;
    fired_ = false;
    peer->SetLineFault([this, fault, n](Bytes& bytes) {
      if (++sent_ != n) return true;
      fired_ = true;
      if (fault == Fault::Lose) return false;
      bytes.back() ^= 0xA5;  // a data packet's checksum, a control packet's code
      return true;
    });
  }
  bool fired() const { return fired_; }

  void Restart() {
    TearDown();
    SetUp();
  }

 private:
  int sent_ = 0;
  bool fired_ = false;
};

TEST_F(FaultSweepTest, ReceivingAnAnswer) {
  const Bytes content = Pattern(2000);
  std::vector<AnsweringOrganiser::Block> blocks;
  for (size_t at = 0; at < content.size(); at += 512) {
    const size_t end = std::min(at + 512, content.size());
    blocks.push_back({end == content.size() ? LastBlock : static_cast<uint16_t>(at / 512 + 1),
                      Bytes(content.begin() + static_cast<long>(at), content.begin() + static_cast<long>(end))});
  }
  for (Fault fault : {Fault::Lose, Fault::Damage}) {
    int successes = 0;
    for (int n = 1;; ++n) {
      SCOPED_TRACE(::testing::Message() << (fault == Fault::Lose ? "lose" : "damage") << " packet " << n);
      Restart();
      AnsweringOrganiser organiser(*peer, blocks);
      Arm(fault, n);
      auto file = platform::File::Open(dir() / "answer.bin", platform::File::Mode::CreateTruncate);
      const int16_t result = link().ReceiveBlocks("FILE RECEIVE S1:X", &*file);
      ASSERT_TRUE(file->Close());
      ASSERT_TRUE(result == 0 || result == 1) << result;
      if (result == 1) {
        ++successes;
        EXPECT_EQ(ReadFile(dir() / "answer.bin"), content);
      }
      if (!fired()) break;
      ASSERT_LT(n, 100) << "the exchange should be over long before";
    }
    EXPECT_GT(successes, 3) << "most single faults are recovered from";
  }
}

TEST_F(FaultSweepTest, SendingAFile) {
  const Bytes content = Pattern(2000);
  for (Fault fault : {Fault::Lose, Fault::Damage}) {
    int successes = 0;
    for (int n = 1;; ++n) {
      SCOPED_TRACE(::testing::Message() << (fault == Fault::Lose ? "lose" : "damage") << " packet " << n);
      Restart();
      const auto path = WriteFile("send.bin", content);
      // The organiser keeps each block once, by its number, as a real one does.
      Bytes stored;
      int last_block = -1;
      peer->SetResponder([&](FakeOrganiser& p, const SeenPacket& packet) {
        if (!packet.is_data) {
          if (packet.code == ENQ) p.SendControlAfter(SYN, 5);
          return;
        }
        if (!packet.checksum_ok) return p.SendControlAfter(NAK, 5);
        if (packet.block != last_block) stored.insert(stored.end(), packet.data.begin(), packet.data.end());
        last_block = packet.block;
        p.SendControlAfter(ACK, 5);
      });
      Arm(fault, n);
      Link.BlockNumber = 1;
      const int16_t result = link().SendFile(path.string().c_str(), 0);
      ASSERT_TRUE(result == 0 || result == 1) << result;
      if (result == 1) {
        ++successes;
        EXPECT_EQ(stored, content);
      }
      if (!fired()) break;
      ASSERT_LT(n, 100);
    }
    EXPECT_GT(successes, 3);
  }
}

}  // namespace
}  // namespace tidelnk::test
