// The command vocabulary of both sets, and the queries: a command's answer
// into a file or a buffer, and the organiser's last error.
#include <gtest/gtest.h>

#include <cstring>

#include "commands/commands_fixture.h"

namespace tidelnk::test {
namespace {

// Runs single operations on the link and compares the commands the organiser recorded, or the
// bytes left in a buffer or file, with the expected ones. The model picks the vocabulary and has
// to be set before the operation: model 1 speaks ZRSYST, ZRDA and FILE with 0200, while the other
// models tried here speak SYSTEM, DATA and plain FILE. The buffer tests fill their memory with a
// marker first, so that bytes written and bytes left alone can be told apart. In the results 1 is
// a complete answer, 0 none or a broken one, and 2 a local file that could not be made or written.
class QueriesTest : public CommandsTest {};

// The commands an operation sends, for a model.
struct Spelling {
  const char* what;
  int16_t model;
  // Gets the link and the test's folder. Most rows drop the result of the operation, because only
  // the commands are compared.
  std::function<void(TIrComm&, const std::filesystem::path& dir)> run;
  std::vector<std::string> commands;
  friend void PrintTo(const Spelling& s, std::ostream* os) { *os << s.what; }
};

class CommandSpelling : public QueriesTest, public ::testing::WithParamInterface<Spelling> {};

TEST_P(CommandSpelling, EveryCommandIsSpelledForItsModel) {
  const Spelling& c = GetParam();
  // Before run, because the spelling follows the model.
  link().SetModel(c.model);
  organiser->fallback = [](const std::string& command) -> std::optional<Bytes> {
    // Locked, so that Connect and BackupAll go on to the system file and the password.
    if (command.find("STATUS") != std::string::npos) return BytesOf("01\r");  // locked
    if (command.find("PASSWORD") != std::string::npos) return BytesOf("OK\r");
    // A listing with the single name A, which makes the backup fetch S1:A next.
    if (command.find("FILE DIR") != std::string::npos) return Bytes{'A', 0, 0x1A};
    // Matches that fetch alone; the system file's name does not start with A, so it gets the plain
    // byte below.
    if (command.find("RECEIVE") != std::string::npos && command.find(":A") != std::string::npos) {
      return ImageOf("A", {'a'});
    }
    return Bytes{'x'};
  };
  // The name in this header, MEMO.DAT, is the one the FILE SEND rows expect, not the name they
  // pass.
  WriteFile("image", ImageOf("MEMO.DAT", {'m'}));
  c.run(link(), dir());
  // Compares the whole list, so an extra command, a missing one or a changed order fails too.
  EXPECT_EQ(organiser->commands(), c.commands);
}

// Drives Unlock through the given password.
void UnlockWith(TIrComm& link, const char* text) {
  // Unlock takes a writable buffer, so a literal cannot go in directly. The text must stay under
  // 31 characters for strcpy; the rows use three.
  char password[31] = {};
  std::strcpy(password, text);
  EXPECT_EQ(link.Unlock(password, sizeof password), 1);
}

// ConnectOtherModel has no remembered password and nobody to type one: each of its three tries
// fetches the system file and ends at the dialog, so three fetches and no password command are
// expected. BackupZr connects first, then lists the drive and fetches the one file listed. For
// TransferByType, direction 1 sends while 0 and 2 receive; types 0 and 1 use the data commands and
// type 2 the file commands. A file send takes its drive from the given name, S1 if there is none.
INSTANTIATE_TEST_SUITE_P(
    BothSets, CommandSpelling,
    ::testing::Values(
        Spelling{"ErrorZr", 1, [](TIrComm& l, auto&) { char b[64]; (void)l.QueryError(b, sizeof b); }, {"ZRSYST ERROR"}},
        Spelling{"ErrorIq", 0, [](TIrComm& l, auto&) { char b[64]; (void)l.QueryError(b, sizeof b); }, {"SYSTEM ERROR"}},
        Spelling{"ErrorOtherModel", 5, [](TIrComm& l, auto&) { char b[64]; (void)l.QueryError(b, sizeof b); },
                 {"SYSTEM ERROR"}},
        Spelling{"DirZr", 1, [](TIrComm& l, auto& d) { (void)l.ListDirectory("S2:*.TXT", (d / "l").string().c_str()); },
                 {"FILE DIR 0200 S2:*.TXT"}},
        Spelling{"DirIq", 0, [](TIrComm& l, auto& d) { (void)l.ListDirectory("S1:", (d / "l").string().c_str()); },
                 {"FILE DIR S1:"}},
        Spelling{"UnlockZr", 1, [](TIrComm& l, auto&) { UnlockWith(l, "pw1"); },
                 {"FILE RECEIVE 0200 S1:SYSTEM.INF", "ZRSYST SEND PASSWORD pw1"}},
        Spelling{"UnlockIq", 0, [](TIrComm& l, auto&) { UnlockWith(l, "pw0"); },
                 {"FILE RECEIVE S1:SYSTEM.INF", "SYSTEM SEND PASSWORD pw0"}},
        Spelling{"UnlockOtherModel", 7, [](TIrComm& l, auto&) { UnlockWith(l, "pw7"); },
                 {"FILE RECEIVE S1:SYSTEM.INF", "SYSTEM SEND PASSWORD pw7"}},
        Spelling{"ConnectZr", 1, [](TIrComm& l, auto&) { (void)RememberPassword("r"); (void)l.Connect(); },
                 {"ZRSYST RECEIVE STATUS S1:", "FILE RECEIVE 0200 S1:SYSTEM.INF", "ZRSYST SEND PASSWORD r"}},
        Spelling{"ConnectOtherModel", 5, [](TIrComm& l, auto&) { (void)l.Connect(); },
                 {"SYSTEM RECEIVE STATUS S1:", "FILE RECEIVE S1:SYSTEM.INF", "FILE RECEIVE S1:SYSTEM.INF",
                  "FILE RECEIVE S1:SYSTEM.INF"}},
        Spelling{"BackupZr", 1,
                 [](TIrComm& l, auto& d) {
                   (void)RememberPassword("q");
                   (void)l.BackupAll((d / "b").string().c_str());
                 },
                 {"ZRSYST RECEIVE STATUS S1:", "FILE RECEIVE 0200 S1:SYSTEM.INF", "ZRSYST SEND PASSWORD q",
                  "FILE DIR 0200 S1:", "FILE RECEIVE 0200 S1:A"}},
        Spelling{"DataSendZr", 1, [](TIrComm& l, auto& d) { (void)l.TransferByType(1, 0, (d / "image").string().c_str(), "N"); },
                 {"ZRDA SEND"}},
        Spelling{"DataSendIq", 0, [](TIrComm& l, auto& d) { (void)l.TransferByType(1, 1, (d / "image").string().c_str(), "N"); },
                 {"DATA SEND"}},
        Spelling{"DataReceiveZr", 1,
                 [](TIrComm& l, auto& d) { (void)l.TransferByType(0, 0, (d / "got").string().c_str(), "MEMO.IDX"); },
                 {"ZRDA RECEIVE MEMO.IDX"}},
        Spelling{"DataReceiveOtherModel", 9,
                 [](TIrComm& l, auto& d) { (void)l.TransferByType(2, 1, (d / "got").string().c_str(), "PLAN.IDX"); },
                 {"DATA RECEIVE PLAN.IDX"}},
        Spelling{"FileSendZr", 1, [](TIrComm& l, auto& d) { (void)l.TransferByType(1, 2, (d / "image").string().c_str(), "S2:X"); },
                 {"FILE SEND 0200 S2:MEMO.DAT"}},
        Spelling{"FileSendOtherModel", 2,
                 [](TIrComm& l, auto& d) { (void)l.TransferByType(1, 2, (d / "image").string().c_str(), "X"); },
                 {"FILE SEND S1:MEMO.DAT"}}),
    [](const ::testing::TestParamInfo<Spelling>& info) { return info.param.what; });

TEST_F(QueriesTest, CommandsTravelAsOneBlockWithTheirNul) {
  // A query is the last block (FFFFh); a command that a file follows is block 1.
  char buffer[64];
  // No answer is set up, so the result is 0; the command itself still went out, and that is what
  // counts here.
  EXPECT_EQ(link().QueryError(buffer, sizeof buffer), 0);
  WriteFile("data", {'d'});
  EXPECT_EQ(link().TransferByType(1, 0, (dir() / "data").string().c_str(), "N"), 1);
  const auto blocks = peer->DataPackets();
  // Stops the test before the two blocks are indexed.
  ASSERT_GE(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].block, LastBlock);
  // Twelve characters and the NUL, 13 bytes in the block.
  EXPECT_EQ(blocks[0].data, Bytes({'S', 'Y', 'S', 'T', 'E', 'M', ' ', 'E', 'R', 'R', 'O', 'R', 0}));
  EXPECT_EQ(blocks[1].block, 1);
  EXPECT_EQ(blocks[1].data, Bytes({'D', 'A', 'T', 'A', ' ', 'S', 'E', 'N', 'D', 0}));
}

// What QueryToBuffer leaves in a buffer of a given capacity.
struct Answered {
  const char* what;
  Bytes answer;
  // The size the call is told; the real buffer is 8 bytes longer.
  size_t capacity;
  std::string text;         // what the buffer holds up to its first NUL
  size_t nul_at_count = 0;  // when not 0: the byte at this index (the count read) is NUL too
  friend void PrintTo(const Answered& a, std::ostream* os) { *os << a.what; }
};

class QueryToBuffer : public QueriesTest, public ::testing::WithParamInterface<Answered> {};

TEST_P(QueryToBuffer, HandsBackTheAnswerAsText) {
  const Answered& c = GetParam();
  organiser->Answer("Q", c.answer);
  // The 8 bytes past the capacity are a guard that shows a write beyond the end.
  std::vector<char> buffer(c.capacity + 8, '#');
  EXPECT_EQ(link().QueryToBuffer("Q", buffer.data(), c.capacity), 1);
  // Reads up to the first NUL, so it depends on the answer being terminated at every capacity,
  // down to 1.
  EXPECT_EQ(std::string(buffer.data()), c.text);
  if (c.nul_at_count != 0) {
    // The text may end earlier: for NulInside it stops at index 2, while the terminator sits
    // behind the 5 bytes read.
    EXPECT_EQ(buffer[c.nul_at_count], '\0');
  }
  for (size_t i = c.capacity; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], '#') << "written at " << i;
}

// The letters a to z over and over: no NUL inside, and a lost or doubled stretch shows unless its
// length is a multiple of 26.
std::string LettersText(size_t n) {
  std::string text(n, ' ');
  for (size_t i = 0; i < n; ++i) text[i] = static_cast<char>('a' + i % 26);
  return text;
}
Bytes Letters(size_t n) { return BytesOf(LettersText(n)); }

// A cut answer still gives 1, so the result does not tell the caller that text is missing. One
// byte of the capacity goes to the NUL: 5000 letters in 4002 bytes leave 4001, "HELLO WORLD" in 6
// leaves "HELLO", and a capacity of 1 leaves the empty text.
INSTANTIATE_TEST_SUITE_P(
    Answers, QueryToBuffer,
    ::testing::Values(Answered{"TwoLetters", BytesOf("OK"), 4002, "OK"},
                      Answered{"Empty", {}, 4002, ""},
                      Answered{"NulInside", {'A', 'B', 0, 'C', 'D'}, 4002, "AB", 5},
                      Answered{"CutAt4001", Letters(5000), 4002, LettersText(4001), 4001},
                      Answered{"CutToTheCapacity", BytesOf("HELLO WORLD"), 6, "HELLO"},
                      Answered{"CapacityOfOne", BytesOf("HELLO"), 1, ""}),
    [](const ::testing::TestParamInfo<Answered>& info) { return info.param.what; });

TEST_F(QueriesTest, WithoutAnAnswerTheBufferIsEmptyAndTheResultZero) {
  char buffer[16];
  // Without the marker, an untouched buffer could pass for an emptied one.
  std::memset(buffer, '#', sizeof buffer);
  const auto start = Now();
  EXPECT_EQ(link().QueryToBuffer("NOTHING", buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "");
  // The wait for an answer lasts at least 7 s, and then the organiser is told CAN.
  EXPECT_GE(Now() - start, 7000u);
  EXPECT_EQ(peer->ControlCodes().back(), CAN);
}

TEST_F(QueriesTest, AnAnswerThatBreaksOffKeepsWhatArrived) {
  organiser->Answer("Q", Letters(1500));
  // Breaks the answer off at index 2, when 1024 of the 1500 letters have arrived and 476 have not.
  organiser->breaker = [](const std::string&, int, size_t index) { return index == 2; };
  char buffer[4002];
  // 0 although the buffer holds text: a caller has to go by the result, not by what it finds in
  // the buffer.
  EXPECT_EQ(link().QueryToBuffer("Q", buffer, sizeof buffer), 0);
  EXPECT_EQ(std::string(buffer), LettersText(1024));
}

TEST_F(QueriesTest, ALocalFileThatCannotBeMadeSendsNothing) {
  EXPECT_EQ(link().CommandToFile("FILE DIR S1:", (dir() / "no-such-folder" / "x").string().c_str()), 2);
  // QueryToBuffer takes the answer through a scratch file, so a folder that does not exist stops
  // it as well.
  test::SetEnv(test::ScratchFolderVariable, (dir() / "no-such-folder").string());
  // Filled beforehand to show that a failed call empties the buffer too.
  char buffer[8] = "full";
  EXPECT_EQ(link().QueryToBuffer("FILE DIR S1:", buffer, sizeof buffer), 2);
  EXPECT_STREQ(buffer, "");
  // Not even an enquiry: the local file is made before the link is used.
  EXPECT_TRUE(peer->seen().empty());
  // The variable belongs to the process and would outlast this test.
  test::SetEnv(test::ScratchFolderVariable, (dir() / "tmp").string());
}

TEST_F(QueriesTest, CommandToFileWritesTheWholeAnswerAndFailsOnAFullDisk) {
  const Bytes answer = Pattern(3000, 4);
  organiser->Answer("FILE RECEIVE S1:BIG", answer);
  EXPECT_EQ(link().CommandToFile("FILE RECEIVE S1:BIG", (dir() / "big").string().c_str()), 1);
  EXPECT_EQ(ReadFile(dir() / "big"), answer);
  // On Linux this device opens normally and fails on writing, so the 2 comes from the write and
  // not from the open.
  EXPECT_EQ(link().CommandToFile("FILE RECEIVE S1:BIG", "/dev/full"), 2) << "a file that cannot be written";
}

}  // namespace
}  // namespace tidelnk::test
