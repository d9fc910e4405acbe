// Data and file transfers by direction and type, and the local image header.
#include <gtest/gtest.h>

#include "commands/commands_fixture.h"

namespace tidelnk::test {
namespace {

// Calls TransferByType with each direction and type and checks its result, the command and the
// bytes that reached the organiser. A send of type 2 reads the local image header first and builds
// its command from it, while types 0 and 1 send the file as data. Local files, direction and model
// are checked before the link is used, so a failure there gives 2 or 3 with no packet seen.
class TransfersTest : public CommandsTest {};

TEST_F(TransfersTest, EveryReadableHeaderGetsItsDriveAndItsNameFromTheImage) {
  // A length of 2 would once have been taken for a header that could not be read.
  const struct {
    const char* given;
    // The last row holds 10002h bytes, 65538, whose low 16 bits are 2: a length kept in 16 bits
    // would be mistaken for the row before it.
    Bytes image;
    const char* command;
  } cases[] = {
      {"S2:X", ImageOf("MEMO.DAT", Pattern(30, 1)), "FILE SEND S2:MEMO.DAT"},
      {"X", ImageOf("MEMO.DAT", Pattern(31, 2)), "FILE SEND S1:MEMO.DAT"},
      {"SA", ImageOf("PLAN", Pattern(32, 3)), "FILE SEND S1:PLAN"},
      {"S3:", ImageOf("TWO", {'t', 'w'}), "FILE SEND S3:TWO"},
      {"", ImageOf("TWO", Pattern(0x10002, 4)), "FILE SEND S1:TWO"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const auto path = WriteFile("image", c.image);
    EXPECT_EQ(link().TransferByType(1, 2, path.string().c_str(), c.given), 1);
    // back() below needs at least one entry.
    ASSERT_FALSE(organiser->received().empty());
    EXPECT_EQ(organiser->received().back().command, c.command);
    // The name and the blank after it. For S2:MEMO.DAT: 21 - 13 + 1 = 9. The rest of the header
    // still travels with the data.
    const size_t skipped = std::string(c.command).size() - std::string("FILE SEND S1:").size() + 1;
    EXPECT_EQ(organiser->received().back().data, Bytes(c.image.begin() + static_cast<long>(skipped), c.image.end()));
  }
}

TEST_F(TransfersTest, NothingIsSentWithoutALocalFileOrAReadableHeader) {
  const struct {
    const char* what;
    Bytes bytes;
    uint16_t type;
  } cases[] = {
      {"six bytes", BytesOf("AB 010"), 2},
      {"no blank", BytesOf("NOBLANKINTHISHEADERATALL 010000x\x1A"), 2},
      {"a length that is not hex", BytesOf("MEMO 0x0000"), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto path = WriteFile("bad", c.bytes);
    EXPECT_FALSE(link().ReadFileHeader(path.string().c_str()).has_value());
    EXPECT_EQ(link().TransferByType(1, c.type, path.string().c_str(), "S1:X"), 2);
  }
  // Types 0 and 1 need no header, but they do need the file.
  for (uint16_t type : {0, 1, 2}) {
    EXPECT_EQ(link().TransferByType(1, type, (dir() / "missing").string().c_str(), "X"), 2) << type;
  }
  EXPECT_FALSE(link().ReadFileHeader((dir() / "missing").string().c_str()).has_value());
  EXPECT_TRUE(peer->seen().empty());
}

TEST_F(TransfersTest, DirectionOrModelOutOfRangeGivesThreeAndSendsNothing) {
  WriteFile("data", {'d'});
  const auto path = (dir() / "data");
  EXPECT_EQ(link().ShowProgress, 0);
  EXPECT_EQ(link().TransferByType(3, 0, path.string().c_str(), "X"), 3);
  EXPECT_EQ(link().ShowProgress, 1) << "set all the same";
  EXPECT_EQ(link().TransferByType(0xFFFF, 0, path.string().c_str(), "X"), 3);
  // Just past the range: model 9 is still served.
  link().SetModel(10);
  EXPECT_EQ(link().TransferByType(1, 0, path.string().c_str(), "X"), 3);
  link().SetModel(-1);  // model 255
  EXPECT_EQ(link().TransferByType(0, 0, path.string().c_str(), "X"), 3);
  EXPECT_TRUE(peer->seen().empty());
}

TEST_F(TransfersTest, AFetchWritesTheAnswerAndCutsALongNameToFit) {
  const Bytes index = Pattern(1300, 5);
  organiser->Answer("DATA RECEIVE MEMO.IDX", index);
  const auto got = dir() / "got";
  // Direction 2 fetches just as 0 does.
  EXPECT_EQ(link().TransferByType(2, 0, got.string().c_str(), "MEMO.IDX"), 1);
  EXPECT_EQ(ReadFile(got), index);

  const std::string name(80, 'n');
  // 0, because no answer is set up for the shortened name.
  EXPECT_EQ(link().TransferByType(0, 1, got.string().c_str(), name.c_str()), 0);
  // The command is held to 60 characters; "DATA RECEIVE " takes 13 of them, which leaves 47 of the
  // 80.
  EXPECT_EQ(organiser->commands().back(), "DATA RECEIVE " + std::string(60 - 13, 'n'));
  EXPECT_EQ(link().TransferByType(0, 1, (dir() / "no-folder" / "x").string().c_str(), "MEMO.IDX"), 2);
}

TEST_F(TransfersTest, ARefusedSendCommandSendsNoFile) {
  organiser->refuse_sends = true;
  // The file is there and readable, so the refusal alone can stop it.
  WriteFile("data", Pattern(100, 6));
  EXPECT_EQ(link().TransferByType(1, 0, (dir() / "data").string().c_str(), "X"), 0);
  EXPECT_TRUE(organiser->received().empty());
  for (const auto& block : peer->DataPackets()) {
    // The NUL is added as a character, since a literal would end in front of it.
    EXPECT_EQ(block.data, BytesOf(std::string("DATA SEND") + '\0')) << "only the command went out";
  }
}

}  // namespace
}  // namespace tidelnk::test
