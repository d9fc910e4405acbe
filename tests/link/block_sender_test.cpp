// The block sender: commands as one block, files as numbered blocks.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <algorithm>
#include <filesystem>
#include <string>

#include "dialogs/progress_dialogs.h"
#include "link/link_fixture.h"

namespace tidelnk::test {
namespace {

using Bytes = std::vector<uint8_t>;

// A test scripts the organiser's answers, with Cooperate or a responder of its own, then calls
// SendString or SendFile and compares the result with what the organiser saw; with no script the
// organiser stays silent. In the calls below 1 is success and 0 a transfer that failed or was
// cancelled, while 2 (an unusable file) and 3 (a command too long) come back with nothing written.
class BlockSenderTest : public LinkTest {
 protected:
  // Lists command blocks as well as file blocks, in the order sent; a block sent again appears
  // again.
  std::vector<uint16_t> BlockNumbers() const {
    std::vector<uint16_t> numbers;
    for (const auto& p : peer->DataPackets()) numbers.push_back(p.block);
    return numbers;
  }
};

TEST_F(BlockSenderTest, ACommandIsOneBlockWithItsNul) {
  Cooperate();
  EXPECT_EQ(link().SendString("FILE DIR ", 0), 1);
  ASSERT_EQ(peer->DataPackets().size(), 1u);
  const auto block = peer->DataPackets()[0];
  EXPECT_EQ(block.block, 1);
  EXPECT_EQ(block.data, Bytes({'F', 'I', 'L', 'E', ' ', 'D', 'I', 'R', ' ', 0}));
  EXPECT_EQ(peer->ControlCodes(), std::vector<uint8_t>{ENQ}) << "one ping before the block";

  // The second argument picks the number: 0 gave block 1 above, 1 gives LastBlock. An empty
  // command still carries its NUL, so the block holds one byte.
  EXPECT_EQ(link().SendString("", 1), 1);
  EXPECT_EQ(peer->DataPackets().back().block, LastBlock);
  EXPECT_EQ(peer->DataPackets().back().data, Bytes{0});
}

TEST_F(BlockSenderTest, ATraceShowsNothingOfAPassword) {
  Cooperate();
  std::vector<Bytes> traced;
  // Direction 0 is what the link writes; ReplyData picks the data packets and leaves out the
  // pings.
  SetTraceHook([&](int direction, const uint8_t* bytes, uint16_t count, uint8_t outcome) {
    if (direction == 0 && outcome == ReplyData) traced.emplace_back(bytes, bytes + count);
  });
  // The commands have 24 and 34 characters, so a trace that kept their true size would show
  // packets of different lengths.
  for (const char* command : {"SYSTEM SEND PASSWORD k3y", "ZRSYST SEND PASSWORD longer-secret"}) {
    EXPECT_EQ(link().SendString(command, 1), 1);
  }
  // The hook refers to the local vector, so it has to go before that vector does.
  SetTraceHook({});
  ASSERT_EQ(traced.size(), 2u);
  for (const std::string secret : {"k3y", "longer-secret"}) {
    for (const Bytes& packet : traced) {
      EXPECT_EQ(std::search(packet.begin(), packet.end(), secret.begin(), secret.end()), packet.end());
    }
  }
  // Nothing computed from the password shows: both packets have the same length, the same
  // masked length field and the same masked checksum.
  EXPECT_EQ(traced[0].size(), traced[1].size());
  EXPECT_EQ(Bytes(traced[0].end() - 11, traced[0].end()), Bytes(traced[1].end() - 11, traced[1].end()));
  // Bytes 13 and 14 of a data packet hold the data length, low byte first.
  EXPECT_EQ(Bytes(traced[0].begin() + 13, traced[0].begin() + 15), Bytes({'*', '*'}));
  EXPECT_EQ(peer->DataPackets()[1].data.size(), std::string("ZRSYST SEND PASSWORD longer-secret").size() + 1)
      << "the organiser itself gets the whole password";
}

// Each try of a command needs a ping answered first, so two tries account for two ENQs, and the
// third has no block behind it. The exact list also shows that a failed command, unlike a failed
// file, sends no CAN.
TEST_F(BlockSenderTest, ACommandRefusedTwicePingsThreeTimesAndFails) {
  peer->SetResponder([](FakeOrganiser& p, const SeenPacket& packet) {
    p.SendControlAfter(packet.is_data ? NAK : SYN, 5);
  });
  EXPECT_EQ(link().SendString("FILE DIR S1:", 1), 0);
  EXPECT_EQ(peer->ControlCodes(), std::vector<uint8_t>({ENQ, ENQ, ENQ}));
  EXPECT_EQ(peer->DataPackets().size(), 2u);
}

// The NUL takes a place in the block: 511 characters make 512 bytes, a full block, while 512 would
// need 513. The longer command is turned down before even a ping is written.
TEST_F(BlockSenderTest, ACommandLongerThan511CharactersIsRefusedUnsent) {
  Cooperate();
  const std::string longest(511, 'x');
  EXPECT_EQ(link().SendString(longest.c_str(), 1), 1);
  EXPECT_EQ(peer->DataPackets().back().data.size(), 512u);
  const std::string too_long(512, 'x');
  const size_t packets = peer->seen().size();
  EXPECT_EQ(link().SendString(too_long.c_str(), 1), 3);
  EXPECT_EQ(peer->seen().size(), packets);
}

// 1000 bytes make blocks of 512 and 488, the second numbered LastBlock; 1024 bytes end on a block
// boundary and need an empty third. 70000 bytes make 136 full blocks and one of 368, so that case
// leaves its lists empty, which skips the exact comparisons but still checks the content and the
// last number.
TEST_F(BlockSenderTest, FilesAreCutInto512ByteBlocksEndingWithBlockFFFF) {
  const struct {
    size_t size;
    std::vector<uint16_t> numbers;
    std::vector<size_t> lengths;
  } cases[] = {
      {0, {LastBlock}, {0}},
      {1000, {1, LastBlock}, {512, 488}},
      {1024, {1, 2, LastBlock}, {512, 512, 0}},  // an empty last block marks the end
      {70000, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    // A fresh link for each size starts the numbering and the packet record again. peer is a new
    // object afterwards, so Cooperate has to follow SetUp.
    TearDown();
    SetUp();
    Cooperate();
    const Bytes content = Pattern(c.size);
    const auto path = WriteFile("send.bin", content);
    // After this command the file's first block is number 1; without one, as in the progress test,
    // a file starts at 0.
    ASSERT_EQ(link().SendString("FILE SEND S1:X", 0), 1);
    const size_t command_blocks = peer->DataPackets().size();
    // Cooperate keeps the command's bytes too, and they are no part of the file.
    received.clear();
    EXPECT_EQ(link().SendFile(path.string().c_str(), 0), 1);
    EXPECT_EQ(received, content);
    auto numbers = BlockNumbers();
    numbers.erase(numbers.begin(), numbers.begin() + static_cast<long>(command_blocks));
    if (!c.numbers.empty()) {
      EXPECT_EQ(numbers, c.numbers);
    }
    EXPECT_EQ(numbers.back(), LastBlock);
    std::vector<size_t> lengths;
    for (size_t i = command_blocks; i < peer->DataPackets().size(); ++i) lengths.push_back(peer->DataPackets()[i].data.size());
    if (!c.lengths.empty()) {
      EXPECT_EQ(lengths, c.lengths);
    }
  }
}

// The responder runs as each block arrives, so it reads the dialog while the transfer is still
// going on. 1000 bytes give block 0 and the last block, and with one refusal three packets are
// seen.
TEST_F(BlockSenderTest, ProgressShowsTheBytesReadAndTheRetryCount) {
  const auto path = WriteFile("send.bin", Pattern(1000));
  std::vector<std::string> msgs;
  std::vector<std::string> counts;
  int blocks = 0;
  peer->SetResponder([&](FakeOrganiser& p, const SeenPacket& packet) {
    if (!packet.is_data) return p.SendControlAfter(SYN, 5);
    msgs.push_back(TxProgress->Msg.Caption);
    counts.push_back(TxProgress->BlockN.Caption);
    p.SendControlAfter(++blocks == 2 ? NAK : ACK, 5);  // the second block is refused once
  });
  EXPECT_EQ(link().SendFile(path.string().c_str(), 0), 1);
  EXPECT_EQ(msgs, std::vector<std::string>({" ", " ", "1"}));
  // At the second block the count is already 1000, though its 488 bytes are not yet acknowledged:
  // it follows the reading of the file, not the ACKs.
  EXPECT_EQ(counts, std::vector<std::string>({"Bytes Sent: ", "Bytes Sent: 1000", "Bytes Sent: 1000"}));
  EXPECT_EQ(BlockNumbers(), std::vector<uint16_t>({0, LastBlock, LastBlock})) << "the refused block is sent again";
  EXPECT_EQ(TxProgress, nullptr) << "the dialog is freed before the call returns";
}

// 600 bytes would make two blocks, but both packets are tries of the first, since the second has
// to wait until the first is accepted.
TEST_F(BlockSenderTest, ABlockRefusedTwiceEndsTheTransferWithCan) {
  const auto path = WriteFile("send.bin", Pattern(600));
  peer->SetResponder([](FakeOrganiser& p, const SeenPacket& packet) {
    p.SendControlAfter(packet.is_data ? NAK : SYN, 5);
  });
  EXPECT_EQ(link().SendFile(path.string().c_str(), 0), 0);
  EXPECT_EQ(peer->ControlCodes().back(), CAN);
  EXPECT_EQ(peer->DataPackets().size(), 2u);
}

// Packets that came in one read behind the answer to a block are kept, but none of them may
// answer a block written after they came.
TEST_F(BlockSenderTest, PacketsKeptBehindABlocksAnswerNeverAnswerTheNextBlock) {
  const Bytes ack = FakeOrganiser::ControlBytes(ACK);
  const auto join = [](std::initializer_list<Bytes> packets) {
    Bytes all;
    for (const Bytes& p : packets) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  // The 600-byte file makes two blocks, so tries of the second are the packets numbered LastBlock.
  // In the first case the ping before a retry is answered and the block goes out twice; in the
  // second that ping meets silence, so there is one try. In the third, the kept NAK would cost a
  // second try if it counted.
  const struct {
    const char* what;
    Bytes answer;           // the answer to the first block, as one read
    bool pings_answered;    // after it, ENQ still draws SYN (it does before); no later block is answered
    bool later_acked;       // ... or every later block is answered with ACK
    int16_t result;
    size_t last_block_tries;
  } cases[] = {
      {"extra ACKs, then silence but for the pings: resent, then a failure, never success",
       join({ack, ack, ack}), true, false, 0, 2},
      {"an extra ACK and ENQ, then silence: a failure, never success",
       join({ack, ack, FakeOrganiser::ControlBytes(ENQ)}), false, false, 0, 1},
      {"a NAK behind the ACK, then every block answered: the next block is not taken as refused",
       join({ack, FakeOrganiser::ControlBytes(NAK)}), true, true, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    const Bytes content = Pattern(600, static_cast<uint8_t>(c.answer.size()));
    const auto path = WriteFile("f600.bin", content);
    int blocks = 0;
    peer->SetResponder([&](FakeOrganiser& p, const SeenPacket& packet) {
      if (!packet.is_data) {
        // Pings work until the first block has come, so every case gets as far as its answer. CAN
        // draws no reply here, and the call must return all the same.
        if ((blocks == 0 || c.pings_answered) && packet.code == ENQ) p.SendControlAfter(SYN, 5);
        return;
      }
      if (++blocks == 1) return p.SendBytesAfter(c.answer, 5);
      if (c.later_acked) p.SendControlAfter(ACK, 5);
    });
    EXPECT_EQ(link().SendFile(path.string().c_str(), 0), c.result);
    const auto numbers = BlockNumbers();
    EXPECT_EQ(static_cast<size_t>(std::count(numbers.begin(), numbers.end(), LastBlock)), c.last_block_tries);
    if (c.result == 0) {
      EXPECT_EQ(peer->ControlCodes().back(), CAN) << "the organiser is told the transfer is given up";
    }
  }
}

// An empty file is a single LastBlock without data. Nothing is left to read after the refusal, so
// reaching the end of the file must not count as success by itself.
TEST_F(BlockSenderTest, AnEmptyFileRefusedOnceIsNotReportedAsSent) {
  const auto path = WriteFile("empty.bin", {});
  int tries = 0;
  peer->SetResponder([&](FakeOrganiser& p, const SeenPacket& packet) {
    p.SendControlAfter(packet.is_data ? (++tries == 1 ? NAK : ACK) : SYN, 5);
  });
  EXPECT_EQ(link().SendFile(path.string().c_str(), 0), 1);
  EXPECT_EQ(tries, 2) << "the refused last block is sent again before success is reported";
}

// 5000 bytes would make ten blocks. The click comes while block 2 is being answered; that block
// still gets its ACK, and block 3 is never sent.
TEST_F(BlockSenderTest, CancelStopsAfterTheBlockInProgress) {
  const auto path = WriteFile("send.bin", Pattern(5000));
  peer->SetResponder([&](FakeOrganiser& p, const SeenPacket& packet) {
    if (!packet.is_data) return p.SendControlAfter(packet.code == CAN ? ACK : SYN, 5);
    if (packet.block == 2) TxProgress->CancelBtnClick();
    p.SendControlAfter(ACK, 5);
  });
  EXPECT_EQ(link().SendFile(path.string().c_str(), 0), 0);
  EXPECT_EQ(peer->DataPackets().size(), 3u) << "blocks 0, 1 and 2";
  EXPECT_EQ(peer->ControlCodes().back(), CAN);
}

// The cases share one link and one packet record, so a single write in one of them fails those
// after it too.
TEST_F(BlockSenderTest, AFileThatCannotBeSentWholeSendsNothing) {
  Cooperate();
  // A file of 0xFFFE blocks and more would need the numbers FFFEh and FFFFh in its middle.
  const auto too_large = dir() / "too-large.bin";
  // Extends an empty file to 65534 * 512 = 33553408 bytes without writing them out. Counted from
  // 1, its last full block would be number FFFEh.
  std::filesystem::resize_file(WriteFile("too-large.bin", {}), uintmax_t{0xFFFE} * 512);
#if !defined(_WIN32)
  const auto fifo = dir() / "fifo";
  // Nothing opens the other end, so a plain open for reading would wait for a writer and hang the
  // test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
#endif
  const struct {
    const char* what;
    std::filesystem::path path;
  } cases[] = {
      {"missing", dir() / "missing"},
      {"too large to number its blocks", too_large},
      {"a folder", dir()},
#if defined(_WIN32)
      {"a device", "NUL"},
#else
      {"unreadable from its first byte", "/proc/self/mem"},
      {"a device that never ends", "/dev/zero"},
      {"a FIFO, which would block the open", fifo},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(link().SendFile(c.path.string().c_str(), 0), 2);
    EXPECT_TRUE(peer->seen().empty()) << "not even a ping, nor a CAN";
  }
}

// The pings go unanswered, so no transfer has begun that a CAN would have to end.
TEST_F(BlockSenderTest, ASilentOrganiserIsNotSentAnyBlock) {
  const auto path = WriteFile("send.bin", Pattern(10));
  EXPECT_EQ(link().SendFile(path.string().c_str(), 0), 0);
  EXPECT_TRUE(peer->DataPackets().empty());
  EXPECT_NE(peer->ControlCodes().back(), CAN);
}

TEST_F(BlockSenderTest, TypesOneAndTwoAdjustWhatIsSent) {
  Cooperate();
  const auto records = WriteFile("records.bin", {0x58, 0x49, 0x49});
  EXPECT_EQ(link().SendFile(records.string().c_str(), 1), 1);
  EXPECT_EQ(received, Bytes({0x58, 0x69, 0x49})) << "type 1 lowers the second byte only";

  received.clear();
  const Bytes image = {'M', 'E', 'M', 'O', '.', ' ', '0', '3', '0', '0', '0', '0', 'a', 'b', 'c', 'd'};
  const auto path = WriteFile("image.bin", image);
  std::vector<int64_t> maxima;
  // This takes the place of Cooperate's responder, so it has to collect the data itself; it also
  // reads the gauge while the dialog exists.
  peer->SetResponder([&](FakeOrganiser& p, const SeenPacket& packet) {
    if (!packet.is_data) return p.SendControlAfter(SYN, 5);
    maxima.push_back(TxProgress->PGauge.MaxValue);
    received.insert(received.end(), packet.data.begin(), packet.data.end());
    p.SendControlAfter(ACK, 5);
  });
  EXPECT_EQ(link().SendFile(path.string().c_str(), 2), 1);
  EXPECT_EQ(received, Bytes(image.begin() + 6, image.end())) << "type 2 leaves out the name and its blank";
  // The maximum is 1000 for each byte to send, counted without the 6 left out: 16 - 6 = 10. There
  // is one entry because 10 bytes fit one block.
  EXPECT_EQ(maxima, std::vector<int64_t>({10 * 1000}));
}

}  // namespace
}  // namespace tidelnk::test
