// The block receiver: a command's answer, and a transfer the organiser starts.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <functional>
#include <string>

#include "dialogs/progress_dialogs.h"
#include "link/answering_organiser.h"
#include "link/link_fixture.h"
#include "support/file_image.h"

namespace tidelnk::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Plays a scripted organiser against the link's receiver, through ReceiveBlocks, which sends a
// command and stores the numbered answer in an open file, and WaitForTransfer, which opens a file
// itself and waits for an enquiry. An AnsweringOrganiser installs itself as the peer's responder
// and its flags choose what goes wrong. They must be set before the receiving call, which runs the
// exchange to its end, and the organiser must outlive that call because the responder points back
// to it. The tests then compare the result, the stored bytes and the control codes that the
// receiver sent.
class BlockReceiverTest : public LinkTest {
 protected:
  // Each call empties answer.bin first, so a test may call it repeatedly and see only the latest
  // answer. The scripted organiser replies to any command alike, so the command's text does not
  // affect the blocks.
  int16_t Receive(const char* command = "FILE RECEIVE S1:X", AnswerKind kind = AnswerKind::Any) {
    auto file = platform::File::Open(dir() / "answer.bin", platform::File::Mode::CreateTruncate);
    const int16_t result = link().ReceiveBlocks(command, &*file, kind);
    // The file is closed before the result is returned, so that Answer reads a finished file.
    EXPECT_TRUE(file->Close());
    return result;
  }
  Bytes Answer() { return ReadFile(dir() / "answer.bin"); }
};

TEST_F(BlockReceiverTest, AnAnswerOfThreeBlocksIsAcknowledgedAndStoredInOrder) {
  AnsweringOrganiser organiser(*peer, {{1, {'a', 'b'}}, {2, {'c'}}, {LastBlock, {'d', 'e'}}});
  EXPECT_EQ(Receive(), 1);
  EXPECT_EQ(Answer(), Bytes({'a', 'b', 'c', 'd', 'e'}));
  const auto codes = peer->ControlCodes();
  // One ACK goes out for each of the three blocks, the last one included.
  EXPECT_EQ(std::count(codes.begin(), codes.end(), ACK), 3);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), CAN), 0);
  EXPECT_EQ(peer->DataPackets().front().block, LastBlock) << "the command goes out as the last block";
  // Label1 as each ACK goes out: "# 1", "# 2", then empty for the last block.
  EXPECT_EQ(std::vector<std::string>(organiser.labels.end() - 3, organiser.labels.end()),
            std::vector<std::string>({"# 1", "# 2", ""}));
}

// How the receiver answers what an organiser does wrong, block by block.
struct Misbehaviour {
  const char* name;
  std::vector<AnsweringOrganiser::Block> blocks;
  // Sets the organiser's flags before the transfer. The flags hold indexes into blocks counted
  // from 0, so index 0 is usually block number 1.
  std::function<void(AnsweringOrganiser&)> arrange;
  // 1 for a whole answer, 0 for one that was given up.
  int16_t result;
  Bytes stored;    // what the answer file holds afterwards
  bool nak;        // the receiver asked again at least once
  bool cancelled;  // the receiver's last packet is CAN
  bool stalled = false;  // ended by the bound on a transfer without progress
  // GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
  // raw bytes of the struct.
  friend void PrintTo(const Misbehaviour& m, std::ostream* os) { *os << m.name; }
};

class BlockReceiverMisbehaviour : public BlockReceiverTest, public ::testing::WithParamInterface<Misbehaviour> {};

TEST_P(BlockReceiverMisbehaviour, EndsAsItShould) {
  const Misbehaviour& c = GetParam();
  AnsweringOrganiser organiser(*peer, c.blocks);
  c.arrange(organiser);
  const auto start = Now();
  EXPECT_EQ(Receive(), c.result);
  EXPECT_EQ(Answer(), c.stored);
  const auto codes = peer->ControlCodes();
  // Only whether a NAK was sent is compared, not how many, since a stalled case may ask many times
  // before it ends.
  EXPECT_EQ(std::count(codes.begin(), codes.end(), NAK) > 0, c.nak);
  // On failure CAN must be the receiver's final word; on success the last code is the ACK of the
  // last block.
  EXPECT_EQ(codes.back() == CAN, c.cancelled);
  EXPECT_LT(Now() - start, 20000u) << "a transfer that goes nowhere ends after about 10 s without progress";
  // A stalled case must use up the whole 10000 ms before it is given up, so ending early fails as
  // well. The other cases have no lower bound.
  if (c.stalled) {
    EXPECT_GE(Now() - start, 10000u);
  }
}

// Each case lists its name, blocks, flags, result, stored bytes, whether a NAK was sent, whether
// CAN came last and, if given, whether it stalled. The names also become test names through the
// lambda at the end, so they must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, BlockReceiverMisbehaviour,
    ::testing::Values(
        Misbehaviour{"BadChecksumIsAskedForAgainAndStoredOnce", {{1, {'a'}}, {LastBlock, {'b'}}},
                     [](AnsweringOrganiser& o) { o.corrupt_once = 0; }, 1, {'a', 'b'}, true, false},
        Misbehaviour{"BlockSentAgainIsAcknowledgedNotStoredTwice", {{1, {'c'}}, {2, {'d'}}, {LastBlock, {'e'}}},
                     [](AnsweringOrganiser& o) { o.repeat_once = 0; }, 1, {'c', 'd', 'e'}, false, false},
        // The ACK of the copy answers the next block, which arrives damaged: the organiser
        // goes on to its last block, and the damaged one is never sent again.
        Misbehaviour{"ALastBlockAfterACopyAndADamagedBlockIsNoWholeAnswer",
                     {{1, {'x', '1'}}, {2, {'x', '2'}}, {LastBlock, {'x'}}},
                     [](AnsweringOrganiser& o) {
                       // Block 1 goes out twice and draws two ACKs, which move the organiser from
                       // index 0 to 1 and on to 2. Only x1 is stored, so taking the last block as
                       // the end would report a file with a hole in it as complete.
                       o.copy_once = 0;
                       o.corrupt_once = 1;
                     },
                     0, {'x', '1'}, true, true},
        Misbehaviour{"UnexpectedNumberIsAskedForAgain", {{5, {'f'}}, {LastBlock, {'g'}}},
                     [](AnsweringOrganiser& o) { o.cancel_on_nak = true; }, 0, {}, true, true},
        Misbehaviour{"CanAnsweringNakAbandonsKeepingWhatCame", {{1, {'h'}}, {2, {'i'}}, {LastBlock, {'j'}}},
                     [](AnsweringOrganiser& o) {
                       // Index 1 is block 2. Block 1 is already stored by then, so 'h' stays in
                       // the file while the damaged block adds nothing.
                       o.corrupt_once = 1;
                       o.cancel_on_nak = true;
                     },
                     0, {'h'}, true, true},
        Misbehaviour{"CanAnsweringAckAbandonsBeforeAnotherFile", {{1, {'k', '1'}}, {2, {'k', '2'}}, {LastBlock, {'k'}}},
                     [](AnsweringOrganiser& o) {
                       // After the ACK of block 1 the organiser sends CAN and then the enquiry for
                       // the next file. The receiver stops at the CAN, so m1 never reaches this
                       // answer.
                       o.switch_after_ack = 0;
                       o.next_transfer = {{1, {'m', '1'}}, {2, {'m', '2'}}, {LastBlock, {'m'}}};
                     },
                     0, {'k', '1'}, false, true},
        Misbehaviour{"AnotherFileAnnouncedAfterAnAckAbandonsThisOne",
                     {{1, {'n', '1'}}, {2, {'n', '2'}}, {LastBlock, {'n'}}},
                     [](AnsweringOrganiser& o) {
                       o.switch_after_ack = 0;
                       // Without the CAN, the only sign of the change is an enquiry where block 2
                       // was due. That alone has to end the transfer, with no NAK.
                       o.cancel_before_next = false;
                       o.next_transfer = {{1, {'p', '1'}}, {2, {'p', '2'}}, {LastBlock, {'p'}}};
                     },
                     0, {'n', '1'}, false, true},
        Misbehaviour{"AOneBlockFileAnnouncedAfterAnAckIsNotTakenForTheEnd",
                     {{1, {'v', '1'}}, {2, {'v', '2'}}, {LastBlock, {'v'}}},
                     [](AnsweringOrganiser& o) {
                       // Both numbered blocks are stored before the switch. The new file is a lone
                       // last block, whose number fits at any position, so a receiver that ignored
                       // the enquiry would store v1, v2 and w and return 1.
                       o.switch_after_ack = 1;
                       o.cancel_before_next = false;
                       o.next_transfer = {{LastBlock, {'w'}}};
                     },
                     0, {'v', '1', 'v', '2'}, false, true},
        Misbehaviour{"ABlockDamagedEveryTimeEndsWithoutProgress", {{1, {'q'}}, {LastBlock, {'r'}}},
                     [](AnsweringOrganiser& o) { o.corrupt_always = 0; }, 0, {}, true, true, true},
        Misbehaviour{"AWrongNumberEveryTimeEndsWithoutProgress", {{1, {'s'}}, {2, {'t'}}, {LastBlock, {'u'}}},
                     [](AnsweringOrganiser& o) { o.renumber_always = 1; }, 0, {'s'}, true, true, true}),
    [](const ::testing::TestParamInfo<Misbehaviour>& info) { return info.param.name; });

TEST_F(BlockReceiverTest, AnOrganiserThatFallsSilentIsGivenUpAfterAboutTenSeconds) {
  AnsweringOrganiser organiser(*peer, {{1, {'a'}}, {2, {'b'}}, {LastBlock, {'c'}}});
  // The flag is tested on entry, before the index moves. The ACK of block 1 therefore still brings
  // block 2, and the silence starts with the ACK of block 2.
  organiser.silent_after_first = true;
  const auto start = Now();
  EXPECT_EQ(Receive(), 0);
  EXPECT_LT(Now() - start, 20000u);
  EXPECT_EQ(peer->ControlCodes().back(), CAN);
}

TEST_F(BlockReceiverTest, NoEnquiryWithin7000msFailsWithCan) {
  // The command is acknowledged and every other packet gets a SYN, but the enquiry that should
  // open the answer never comes.
  peer->SetResponder([](FakeOrganiser& p, const SeenPacket& packet) {
    p.SendControlAfter(packet.is_data ? ACK : SYN, 5);
  });
  const auto start = Now();
  EXPECT_EQ(Receive(), 0);
  EXPECT_GE(Now() - start, 7000u);
  EXPECT_EQ(peer->ControlCodes().back(), CAN);
}

TEST_F(BlockReceiverTest, ALocalWriteThatFailsIsNeverReportedAsSuccess) {
  AnsweringOrganiser organiser(*peer, {{LastBlock, {'a'}}});
  // On Linux /dev/full opens normally and refuses writes for lack of space, so the failure arises
  // while storing, not while opening.
  auto full = platform::File::Open("/dev/full", platform::File::Mode::CreateTruncate);
  ASSERT_TRUE(full);
  // 2 stands for a fault with the local file, as against 0 for a transfer that failed on the line.
  EXPECT_EQ(link().ReceiveBlocks("FILE RECEIVE S1:X", &*full), 2);
  const auto codes = peer->ControlCodes();
  EXPECT_EQ(codes.back(), CAN);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), ACK), 0) << "a block that could not be stored is not acknowledged";
}

TEST_F(BlockReceiverTest, AFileImageTakesNoMoreThanItsHeaderSays) {
  const Bytes image = ImageOf("MEMO.TXT", Pattern(700, 3));  // 15 + 700 + 1 bytes
  // Checked with ASSERT because the ranges below run up to 716 and would pass the end of a shorter
  // image.
  ASSERT_EQ(image.size(), 716u);
  // The range excludes its end, so part(0, 512) and part(512, 716) make 512 + 204 = 716 bytes with
  // no overlap.
  const auto part = [&](size_t from, size_t to) { return Bytes(image.begin() + from, image.begin() + to); };
  const auto join = [](Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Bytes more = Pattern(40, 9);
  // For a file image, surplus bytes are accepted only inside the last block, and are stored with
  // it: 716 + 40 = 756 bytes. A longer block that is not the last is refused before any of it is
  // written, leaving 512 bytes, and a block that begins past the end is refused with the image
  // kept. The header in pieces is split after 3 bytes, so its 15 bytes are complete only in the
  // second block. An empty answer succeeds, and AnswerKind::Any applies no limit.
  const struct {
    const char* what;
    std::vector<AnsweringOrganiser::Block> blocks;
    AnswerKind kind;
    int16_t result;
    Bytes stored;
  } cases[] = {
      {"the whole image", {{1, part(0, 512)}, {LastBlock, part(512, 716)}}, AnswerKind::FileImage, 1, image},
      {"its last block filled past the end mark", {{1, part(0, 512)}, {LastBlock, join(part(512, 716), more)}},
       AnswerKind::FileImage, 1, join(image, more)},
      {"its header in pieces", {{1, part(0, 3)}, {2, part(3, 20)}, {3, part(20, 532)}, {LastBlock, part(532, 716)}},
       AnswerKind::FileImage, 1, image},
      {"an empty last block behind it", {{1, part(0, 512)}, {2, part(512, 716)}, {LastBlock, {}}},
       AnswerKind::FileImage, 1, image},
      {"a block past its end", {{1, part(0, 512)}, {2, part(512, 716)}, {LastBlock, more}}, AnswerKind::FileImage,
       NotAFileImage, image},
      {"a block that runs past its end and is not the last",
       {{1, part(0, 512)}, {2, join(part(512, 716), more)}, {LastBlock, more}}, AnswerKind::FileImage, NotAFileImage,
       part(0, 512)},
      {"no image header", {{1, Pattern(512, 4)}, {LastBlock, more}}, AnswerKind::FileImage, NotAFileImage, {}},
      {"an empty answer", {{LastBlock, {}}}, AnswerKind::FileImage, 1, {}},
      {"a block past its end, for an answer of any kind",
       {{1, part(0, 512)}, {2, part(512, 716)}, {LastBlock, more}}, AnswerKind::Any, 1, join(image, more)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The new organiser takes over as the peer's responder from the one of the case before.
    AnsweringOrganiser organiser(*peer, c.blocks);
    // The peer is shared by all the cases and its codes pile up, so the CANs are counted from this
    // mark on.
    const auto codes_before = peer->ControlCodes().size();
    EXPECT_EQ(Receive("FILE RECEIVE S1:MEMO.TXT", c.kind), c.result);
    EXPECT_EQ(Answer(), c.stored);
    const auto codes = peer->ControlCodes();
    EXPECT_EQ(std::count(codes.begin() + static_cast<long>(codes_before), codes.end(), CAN), c.result == 1 ? 0 : 1)
        << "a transfer ended early is told CAN";
  }
}

TEST_F(BlockReceiverTest, WithoutAFileNothingIsSent) {
  // A missing file returns 2 before the command goes out, so the organiser is not set sending
  // something that has nowhere to go.
  EXPECT_EQ(link().ReceiveBlocks("FILE DIR S1:", nullptr), 2);
  EXPECT_TRUE(peer->seen().empty());
}

// WaitForTransfer is given a path, not an open file, and creates or empties the file itself.
class WaitForTransferTest : public LinkTest {
 protected:
  std::filesystem::path Target() { return dir() / "incoming.bin"; }
};

TEST_F(WaitForTransferTest, ReceivesATransferTheOrganiserStarts) {
  AnsweringOrganiser organiser(*peer, {{1, Pattern(512)}, {LastBlock, Pattern(100)}});
  // No command will set this organiser off, so its enquiry is queued beforehand and arrives while
  // WaitForTransfer is running.
  organiser.Start(*peer);
  EXPECT_EQ(link().WaitForTransfer(Target().string().c_str()), 1);
  Bytes expected = Pattern(512);
  const Bytes tail = Pattern(100);
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(ReadFile(Target()), expected);
  EXPECT_EQ(Link.RxCancel, 1) << "stays set after a complete transfer";
  const auto codes = peer->ControlCodes();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), SYN), 1) << "the block that answers the first SYN is kept";
}

TEST_F(WaitForTransferTest, AnAbandonedTransferIsFollowedByAnotherPass) {
  AnsweringOrganiser first(*peer, {{1, {'x'}}, {LastBlock, {'y'}}});
  // Index 1 is the last block, so 'x' is already in the file when the pass fails, and must be gone
  // from the final contents.
  first.corrupt_once = 1;
  first.cancel_on_nak = true;
  AnsweringOrganiser second(*peer, {{LastBlock, {'o', 'k'}}});
  // The first organiser gives up; once the library answers with its own CAN, the second
  // starts a good transfer.
  bool restarted = false;
  // Both organisers installed themselves as responder when constructed, the second displacing the
  // first. This one replaces both and picks which is to answer.
  peer->SetResponder([&](FakeOrganiser& p, const SeenPacket& packet) {
    if (!restarted && !packet.is_data && packet.code == CAN) {
      restarted = true;
      second.Start(p);
      return;
    }
    (restarted ? second : first).Respond(p, packet);
  });
  first.Start(*peer);
  EXPECT_EQ(link().WaitForTransfer(Target().string().c_str()), 1);
  EXPECT_TRUE(restarted);
  EXPECT_EQ(ReadFile(Target()), Bytes({'o', 'k'})) << "the file is emptied for the new pass";
}

TEST_F(WaitForTransferTest, CanAfterAnAckStartsAFreshFileForTheNextTransfer) {
  // The organiser gives up after the ACK of block 1, then sends another file: the result
  // is that file alone, never the head of the first joined to the tail of the second.
  const Bytes first_head = Pattern(512, 1), second_head = Pattern(512, 2), second_tail = Pattern(90, 3);
  // Every block has a pattern seed of its own, so a file mixed from the two transfers could not
  // match the expected 512 + 90 = 602 bytes.
  AnsweringOrganiser organiser(*peer, {{1, first_head}, {2, Pattern(512, 4)}, {LastBlock, Pattern(30, 5)}});
  organiser.switch_after_ack = 0;
  organiser.next_transfer = {{1, second_head}, {LastBlock, second_tail}};
  organiser.Start(*peer);
  EXPECT_EQ(link().WaitForTransfer(Target().string().c_str()), 1);
  Bytes expected = second_head;
  expected.insert(expected.end(), second_tail.begin(), second_tail.end());
  EXPECT_EQ(ReadFile(Target()), expected);
  const auto codes = peer->ControlCodes();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), CAN), 1) << "the abandoned pass is answered with CAN";
}

TEST_F(WaitForTransferTest, AControlPacketWithCodeFFhIsNeverTakenForData) {
  // FFh is the value that marks a decoded data packet: a control packet carrying it must
  // not make the receive packet's old contents, the last block of the transfer before,
  // pass for the whole of a new one.
  AnsweringOrganiser organiser(*peer, {{LastBlock, {'o', 'l', 'd'}}});
  // This transfer succeeds and leaves a last block in the receive packet, the old contents that
  // the second wait must not take up.
  organiser.Start(*peer);
  ASSERT_EQ(link().WaitForTransfer(Target().string().c_str()), 1);
  peer->SetResponder([](FakeOrganiser& p, const SeenPacket& packet) {
    if (packet.is_data) return;
    if (packet.code == SYN) p.SendBytesAfter(FakeOrganiser::ControlBytes(0xFF), 5);
    // A failed pass is followed by another, so Cancel is pressed at the receiver's CAN to make the
    // call return.
    if (packet.code == CAN) RXProgress->CancelBtnClick();
  });
  peer->SendControlAfter(ENQ, 10);
  EXPECT_EQ(link().WaitForTransfer(Target().string().c_str()), 0);
  // Both waits use the same target, so an empty file shows that 'old' was cleared and not written
  // again.
  EXPECT_TRUE(ReadFile(Target()).empty());
}

#if !defined(_WIN32)  // FIFOs are Linux's
TEST_F(WaitForTransferTest, AFileThatCannotBeCreatedWithoutBlockingIsRefused) {
  // A FIFO with no reader would block the open for ever, with nothing served meanwhile.
  const auto fifo = dir() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(link().WaitForTransfer(fifo.string().c_str()), 2);
  // A path in a folder that does not exist gets the same 2, and neither refusal puts a packet on
  // the line.
  EXPECT_EQ(link().WaitForTransfer((dir() / "no-such-folder" / "x").string().c_str()), 2);
  EXPECT_TRUE(peer->seen().empty());
}
#endif

TEST_F(WaitForTransferTest, AnEnquiryWithoutDataIsAFailedPass) {
  int syns = 0;
  // The SYNs are counted and left unanswered. Cancel is pressed at the CAN that closes the pass,
  // or the wait would start over.
  peer->SetResponder([&](FakeOrganiser&, const SeenPacket& packet) {
    if (!packet.is_data && packet.code == SYN) ++syns;
    if (!packet.is_data && packet.code == CAN) RXProgress->CancelBtnClick();
  });
  peer->SendControlAfter(ENQ, 10);
  const auto start = Now();
  EXPECT_EQ(link().WaitForTransfer(Target().string().c_str()), 0);
  EXPECT_GE(Now() - start, 61000u);
  // 61000 / 2000 is 30.5, hence at least 30.
  EXPECT_GE(syns, 30) << "SYN goes out about every 2000 ms for 61000 ms";
  EXPECT_EQ(peer->ControlCodes().back(), CAN);
}

TEST_F(WaitForTransferTest, CancelWhileWaitingEndsWithFailure) {
  // This stray byte is due at 5000 ms, after the Cancel at 3000 ms, so the wait is not ended by
  // anything received.
  peer->SendBytesAfter({0x41}, 5000);
  peer->SetResponder({});
  // Press Cancel once the dialog is up and some time has passed.
  auto& loop = platform::EventLoop::Current();
  // RXProgress is read when the timer fires, not when it is set: the dialog exists only once
  // WaitForTransfer has opened it.
  loop.AddTimer(loop.Now() + 3000, [] { RXProgress->CancelBtnClick(); });
  EXPECT_EQ(link().WaitForTransfer(Target().string().c_str()), 0);
  // The pointer must be null again once the call is over, since AnsweringOrganiser uses it to tell
  // whether a dialog is up.
  EXPECT_EQ(RXProgress, nullptr);
}

}  // namespace
}  // namespace tidelnk::test
