// The directory listing, the backup and the restore, against an organiser
// that serves a set of files.
#include <gtest/gtest.h>

#include <map>

#include "commands/commands_fixture.h"

namespace tidelnk::test {
namespace {

// Runs BackupAll, ListDirectory and RestoreAll against the scripted organiser and compares the
// files they leave, the commands they send and their results. For a backup the organiser answers
// from a map of files through its fallback; an answer set for one command takes precedence over
// it, and a breaker cuts an answer short, counts its blocks or presses cancel. For a restore the
// path runs the other way: a test writes a backup file, and the organiser collects the commands
// and the bytes that follow them.
class BackupTest : public CommandsTest {
 protected:
  // An unlocked organiser serving `files`: status, directory of S1: (sorted names, NUL
  // after each, 1Ah), and FILE RECEIVE S1:NAME as the file's image.
  void Serve(std::map<std::string, Bytes> files) {
    files_ = std::move(files);
    // Looks in files_ when a command arrives, not now, so a later call of Serve changes the
    // answers at once.
    organiser->fallback = [this](const std::string& command) -> std::optional<Bytes> {
      if (command == "SYSTEM RECEIVE STATUS S1:") return BytesOf("00\r");
      if (command == "FILE DIR S1:") {
        Bytes answer;
        for (const auto& [name, content] : files_) {
          answer.insert(answer.end(), name.begin(), name.end());
          answer.push_back(0);
        }
        answer.push_back(0x1A);
        return answer;
      }
      const std::string fetch = "FILE RECEIVE S1:";
      if (command.rfind(fetch, 0) == 0) {
        const auto it = files_.find(command.substr(fetch.size()));
        if (it != files_.end()) return ImageOf(it->first, it->second);
      }
      return std::nullopt;
    };
  }
  // The backup file that holds every served file whole, in the order of the listing.
  Bytes BackupOf(const std::vector<std::string>& names) {
    Bytes all;
    for (const auto& name : names) {
      // at() throws for a name that is not served, so a slip in a test's list cannot pass as an
      // empty image.
      const Bytes image = ImageOf(name, files_.at(name));
      all.insert(all.end(), image.begin(), image.end());
    }
    return all;
  }
  std::filesystem::path Backup() const { return dir() / "backup.bin"; }
  // Breaks off the fetch of `name` at its second block on each of the first `times` tries.
  void BreakFetchOf(const std::string& name, int times) {
    // Attempts count from 1 and blocks from 0, so index 1 is the second block. The image must be
    // longer than 512 bytes to have one: 1500 bytes of content make three blocks.
    organiser->breaker = [name, times](const std::string& command, int attempt, size_t index) {
      return command == "FILE RECEIVE S1:" + name && attempt <= times && index == 1;
    };
  }

  std::map<std::string, Bytes> files_;
};

TEST_F(BackupTest, EveryFileLandsWholeInOrderAndTheListingStays) {
  // 70000 is more than 16 bits can hold (65535), so a length cut to 16 bits would show. At the
  // other end, KEY.SET has one byte and fits in a single block.
  Serve({{"ADDRESS.TXT", Pattern(700, 1)}, {"KEY.SET", {0x42}}, {"SCHEDULE.TXT", Pattern(70000, 2)}});
  EXPECT_EQ(link().BackupAll(Backup().string().c_str()), 1);
  EXPECT_EQ(ReadFile(Backup()), BackupOf({"ADDRESS.TXT", "KEY.SET", "SCHEDULE.TXT"}));
  // The NUL after each name becomes CR LF, and the closing 1Ah is not written.
  EXPECT_EQ(ReadFile(dir() / "organize.dir"), BytesOf("ADDRESS.TXT\r\nKEY.SET\r\nSCHEDULE.TXT\r\n"))
      << "left in the current folder";
}

TEST_F(BackupTest, AFetchThatBreaksOffOnceIsFetchedAgain) {
  Serve({{"A.TXT", Pattern(1500, 3)}, {"B.TXT", Pattern(1400, 4)}});
  BreakFetchOf("A.TXT", 1);
  EXPECT_EQ(link().BackupAll(Backup().string().c_str()), 1);
  // The block that arrived before the break must be gone, or A.TXT would begin twice.
  EXPECT_EQ(ReadFile(Backup()), BackupOf({"A.TXT", "B.TXT"}));
  EXPECT_EQ(organiser->CountOf("FILE RECEIVE S1:A.TXT"), 2u);
}

TEST_F(BackupTest, AnImageOfAnotherFileIsAFailedFetch) {
  // The organiser answers the fetch of B with the image of another file, whole and sound.
  Serve({{"A.TXT", Pattern(600, 26)}, {"B.TXT", Pattern(800, 27)}, {"C.TXT", Pattern(40, 28)}});
  // The content is B's own 800 bytes, so the length fits and only the name in the header is wrong.
  organiser->Answer("FILE RECEIVE S1:B.TXT", ImageOf("A.TXT", Pattern(800, 27)));
  EXPECT_EQ(link().BackupAll(Backup().string().c_str()), 0);
  EXPECT_EQ(ReadFile(Backup()), BackupOf({"A.TXT", "C.TXT"})) << "cut back out";
  EXPECT_EQ(organiser->CountOf("FILE RECEIVE S1:B.TXT"), 2u) << "tried again";
}

TEST_F(BackupTest, AFileThatCannotBeFetchedIsLeftOutAndTheBackupFails) {
  Serve({{"A.TXT", Pattern(1500, 5)}, {"B.TXT", Pattern(1600, 6)}, {"C.TXT", Pattern(30, 7)}});
  // A third try would succeed, so a fetch that went on trying would put B.TXT in the backup and
  // fail the checks below.
  BreakFetchOf("B.TXT", 2);
  EXPECT_EQ(link().BackupAll(Backup().string().c_str()), 0);
  EXPECT_EQ(ReadFile(Backup()), BackupOf({"A.TXT", "C.TXT"})) << "whole images only, the rest kept";
  EXPECT_EQ(organiser->CountOf("FILE RECEIVE S1:B.TXT"), 2u) << "tried twice, not more";
}

TEST_F(BackupTest, AnAnswerThatIsNoWholeImageIsLeftOut) {
  Serve({{"A.TXT", Pattern(10, 8)}, {"ODD", Pattern(10, 9)}});
  // The organiser's answer for ODD says 10 bytes and brings 11.
  Bytes odd = ImageOf("ODD", Pattern(10, 9));
  odd.push_back('!');
  organiser->Answer("FILE RECEIVE S1:ODD", odd);
  EXPECT_EQ(link().BackupAll(Backup().string().c_str()), 0);
  EXPECT_EQ(ReadFile(Backup()), BackupOf({"A.TXT"}));
}

TEST_F(BackupTest, AnAnswerThatRunsOnPastItsImageIsEndedThere) {
  // A hostile organiser: the image of 10 bytes, and 5000 more behind it.
  Serve({{"A.TXT", Pattern(10, 15)}, {"ODD", Pattern(10, 16)}, {"Z.TXT", Pattern(20, 17)}});
  // The image takes 21 bytes (4 for the name and its blank, 6 length digits, 10 of content and the
  // 1Ah), so 5021 bytes would go out in 10 blocks if the library let them all come.
  organiser->Answer("FILE RECEIVE S1:ODD", Join({ImageOf("ODD", Pattern(10, 16)), Pattern(5000, 18)}));
  size_t blocks_of_odd = 0;
  // Serves as a counter: the organiser asks it before sending a block, and false lets the block go
  // out.
  organiser->breaker = [&](const std::string& command, int, size_t) {
    if (command == "FILE RECEIVE S1:ODD") ++blocks_of_odd;
    return false;
  };
  EXPECT_EQ(link().BackupAll(Backup().string().c_str()), 0);
  EXPECT_EQ(ReadFile(Backup()), BackupOf({"A.TXT", "Z.TXT"}));
  EXPECT_EQ(organiser->CountOf("FILE RECEIVE S1:ODD"), 2u) << "tried again";
  EXPECT_EQ(blocks_of_odd, 2u) << "one block of each try: it ran past the image";
}

TEST_F(BackupTest, ACancelLeavesOutTheFileItStoppedAndFailsTheBackup) {
  Serve({{"A.TXT", Pattern(600, 10)}, {"B.TXT", Pattern(600, 11)}, {"C.TXT", Pattern(1600, 12)},
         {"D.TXT", Pattern(5, 13)}});
  int blocks_of_c = 0;
  organiser->breaker = [&](const std::string& command, int, size_t) {
    // The image of C.TXT spans four blocks, and the cancel comes just before the second, so the
    // fetch stops with part of the file delivered. The && keeps blocks of other files out of the
    // count.
    if (command == "FILE RECEIVE S1:C.TXT" && ++blocks_of_c == 2) RXProgress->CancelBtnClick();
    return false;
  };
  EXPECT_EQ(link().BackupAll(Backup().string().c_str()), 0);
  EXPECT_EQ(ReadFile(Backup()), BackupOf({"A.TXT", "B.TXT"}));
  EXPECT_EQ(organiser->CountOf("FILE RECEIVE S1:C.TXT"), 1u) << "a cancelled fetch is not tried again";
  EXPECT_EQ(organiser->CountOf("FILE RECEIVE S1:D.TXT"), 0u);
}

TEST_F(BackupTest, ACancelDuringTheListingFetchesNothing) {
  Serve({{"A.TXT", Pattern(6, 14)}});
  organiser->breaker = [](const std::string& command, int, size_t) {
    // The cancel falls while the listing is on its way; the organiser still sends the block, but
    // no name in it may be acted on.
    if (command == "FILE DIR S1:") RXProgress->CancelBtnClick();
    return false;
  };
  EXPECT_EQ(link().BackupAll(Backup().string().c_str()), 0);
  EXPECT_EQ(ReadFile(Backup()), Bytes{});
  EXPECT_EQ(organiser->CountOf("FILE RECEIVE"), 0u);
}

TEST_F(BackupTest, AListingBeyond3001BytesIsBackedUpWhole) {
  std::map<std::string, Bytes> files;
  std::vector<std::string> names;
  // Each name takes 13 bytes with its NUL, so the listing is 300 * 13 + 1 = 3901 bytes in 8
  // blocks. The leading zeros make the map's order that of the numbers, and i % 7 leaves every
  // seventh file empty.
  for (int i = 0; i < 300; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "FILE%04d.TXT", i);
    files[name] = Pattern(static_cast<size_t>(i % 7), static_cast<uint8_t>(i));
    names.push_back(name);
  }
  Serve(files);
  EXPECT_EQ(link().BackupAll(Backup().string().c_str()), 1);
  EXPECT_EQ(ReadFile(Backup()), BackupOf(names));
  EXPECT_EQ(organiser->CountOf("FILE RECEIVE S1:FILE0299.TXT"), 1u);
}

TEST_F(BackupTest, ABrokenOffListingIsAskedForAgain) {
  std::map<std::string, Bytes> files;
  // 60 names of 12 bytes with the NUL, and the end mark, make 721 bytes: two blocks, so there is a
  // second one to break off.
  for (int i = 0; i < 60; ++i) files["NAME" + std::to_string(100 + i) + ".DAT"] = {static_cast<uint8_t>(i)};
  Serve(files);
  organiser->breaker = [](const std::string& command, int attempt, size_t index) {
    return command == "FILE DIR S1:" && attempt == 1 && index == 1;
  };
  EXPECT_EQ(link().BackupAll(Backup().string().c_str()), 1);
  EXPECT_EQ(organiser->CountOf("FILE DIR S1:"), 2u);
  EXPECT_EQ(organiser->CountOf("FILE RECEIVE"), 60u);
}

TEST_F(BackupTest, AnEmptyOrganiserGivesAnEmptyBackup) {
  // The listing is then the single byte 1Ah.
  Serve({});
  EXPECT_EQ(link().BackupAll(Backup().string().c_str()), 1);
  EXPECT_EQ(ReadFile(Backup()), Bytes{});
  EXPECT_EQ(organiser->CountOf("FILE RECEIVE"), 0u) << "the end mark names no file";
}

TEST_F(BackupTest, NoBackupWithoutConnectionOrBackupFile) {
  Serve({{"A.TXT", {1}}});
  EXPECT_EQ(link().BackupAll((dir() / "no-such-folder" / "b").string().c_str()), 0);
  EXPECT_TRUE(std::filesystem::exists(dir() / "organize.dir")) << "the listing was made first";
  EXPECT_EQ(organiser->CountOf("FILE RECEIVE"), 0u);

  // Now the listing itself fails, before the backup file would be opened.
  link().SetModel(5);
  EXPECT_EQ(link().BackupAll(Backup().string().c_str()), 0) << "a model of no command set lists nothing";
  EXPECT_FALSE(std::filesystem::exists(Backup()));
}

TEST_F(BackupTest, ListingAModelOfNoCommandSetSendsNothingAndTouchesNoFile) {
  link().SetModel(5);
  // Old content shows whether the file was opened for writing, as that alone would empty it.
  WriteFile("listing", BytesOf("old"));
  EXPECT_EQ(link().ListDirectory("S1:", (dir() / "listing").string().c_str()), 0);
  EXPECT_TRUE(peer->seen().empty());
  EXPECT_EQ(ReadFile(dir() / "listing"), BytesOf("old"));
}

TEST_F(BackupTest, AListingHoldsWhatArrivedOfAnAnswerThatBrokeOff) {
  Bytes answer;
  for (int i = 0; i < 100; ++i) {
    const std::string name = "N" + std::to_string(1000 + i);
    answer.insert(answer.end(), name.begin(), name.end());
    answer.push_back(0);
  }
  organiser->Answer("FILE DIR S1:*", answer);
  // Breaks off every try at its second block, so asking again would not bring the rest.
  organiser->breaker = [](const std::string&, int, size_t index) { return index == 1; };
  EXPECT_EQ(link().ListDirectory("S1:*", (dir() / "listing").string().c_str()), 1);
  // The first block, 512 bytes: 85 names of 6 bytes and the start of the next.
  std::string expected;
  for (int i = 0; i < 85; ++i) expected += "N" + std::to_string(1000 + i) + "\r\n";
  expected += "N1\r\n";
  EXPECT_EQ(ReadFile(dir() / "listing"), BytesOf(expected));
  // 2 stands for a listing file that cannot be opened, apart from the 0 for a model of no command
  // set.
  EXPECT_EQ(link().ListDirectory("S1:*", (dir() / "no-such-folder" / "l").string().c_str()), 2);
}

// Writes backup files and reads back what the organiser took. Sends() lists a command once the
// organiser has accepted it, while CountOf counts the refused ones too.
class RestoreTest : public CommandsTest {
 protected:
  std::filesystem::path Backup(const Bytes& bytes) { return WriteFile("backup.bin", bytes); }
  std::vector<std::string> Sends() const {
    std::vector<std::string> sends;
    for (const auto& r : organiser->received()) sends.push_back(r.command);
    return sends;
  }
};

TEST_F(RestoreTest, EachImageGoesBackAsAFileInTheOrderOfTheBackup) {
  const Bytes memo = Pattern(900, 20), big = Pattern(70000, 21);
  // With model 1 the send command carries 0200 before the name; with model 0, set by the fixture,
  // it does not, as the other restore tests show.
  link().SetModel(1);
  EXPECT_EQ(link().RestoreAll(Backup(Join({ImageOf("MEMO.TXT", memo), ImageOf("BIG.DAT", big)})).string().c_str()), 1);
  ASSERT_EQ(Sends(), std::vector<std::string>({"FILE SEND 0200 S1:MEMO.TXT", "FILE SEND 0200 S1:BIG.DAT"}));
  // The sender leaves out the name and its blank: the length digits come first.
  const Bytes first = ImageOf("MEMO.TXT", memo), second = ImageOf("BIG.DAT", big);
  // MEMO.TXT and its blank are 9 bytes, BIG.DAT and its blank 8.
  EXPECT_EQ(organiser->received()[0].data, Bytes(first.begin() + 9, first.end()));
  EXPECT_EQ(organiser->received()[1].data, Bytes(second.begin() + 8, second.end()));
}

// One way for the end of a backup to be spoiled. GoogleTest finds PrintTo by the argument's type
// and prints the name of the case in place of the raw bytes.
struct Damage {
  const char* what;
  Bytes tail;  // behind two whole images
  friend void PrintTo(const Damage& d, std::ostream* os) { *os << d.what; }
};

class RestoreDamaged : public RestoreTest, public ::testing::WithParamInterface<Damage> {};

// Damage at the third image does not hold back the first two; the result 0 tells the caller that
// the restore is incomplete.
TEST_P(RestoreDamaged, SendsTheWholeImagesBeforeTheDamageAndFails) {
  const Bytes a = ImageOf("A.TXT", Pattern(600, 22)), b = ImageOf("B.TXT", Pattern(40, 23));
  EXPECT_EQ(link().RestoreAll(Backup(Join({a, b, GetParam().tail})).string().c_str()), 0);
  EXPECT_EQ(Sends(), std::vector<std::string>({"FILE SEND S1:A.TXT", "FILE SEND S1:B.TXT"}));
  EXPECT_EQ(organiser->CountOf("FILE SEND"), 2u) << "no part of the damaged image is sent";
}

// keep must not exceed the size, or the end iterator would lie outside the bytes.
Bytes Cut(const Bytes& bytes, size_t keep) { return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(keep)); }

// A header is the name, a blank and six hex digits of length. EndsInsideAnImage keeps 1000 of 1513
// bytes, and OneByteShort keeps 15 of 16, so that only the closing 1Ah is missing. The case names
// become part of the test names, so they must be unique and hold no blanks.
INSTANTIATE_TEST_SUITE_P(
    Cases, RestoreDamaged,
    ::testing::Values(Damage{"NoBlankWithin20Bytes", BytesOf("ABCDEFGHIJKLMNOPQRSTUVWXYZ 010000x\x1A")},
                      Damage{"LengthThatIsNotHex", BytesOf("C.TXT 01X000x\x1A")},
                      Damage{"EndsInsideAHeader", BytesOf("C.TXT 010")},
                      Damage{"EndsInsideAnImage", Cut(ImageOf("C.TXT", Bytes(1500, 'c')), 1000)},
                      Damage{"OneByteShort", Cut(ImageOf("C.TXT", Bytes(3, 'c')), 15)}),
    [](const ::testing::TestParamInfo<Damage>& info) { return info.param.what; });

TEST_F(RestoreTest, EmptyMissingOrCancelledBackups) {
  EXPECT_EQ(link().RestoreAll(Backup({}).string().c_str()), 1) << "empty";
  EXPECT_TRUE(peer->seen().empty());

  EXPECT_EQ(link().RestoreAll((dir() / "missing.bin").string().c_str()), 0);
  // The count of one also shows that the empty backup above brought up no message.
  ASSERT_EQ(person.messages.size(), 1u);
  EXPECT_EQ(person.messages[0].first, "File not found ");
  EXPECT_EQ(person.messages[0].second, TMsgDlgType::mtConfirmation);

  Link.TxCancel = 1;  // left set by an earlier send that was cancelled
  // The restore heeds the flag instead of clearing it at the start, and so fails before the first
  // packet.
  EXPECT_EQ(link().RestoreAll(Backup(ImageOf("A", {1})).string().c_str()), 0);
  EXPECT_TRUE(peer->seen().empty());
}

TEST_F(RestoreTest, ACancelDuringASendEndsTheWalk) {
  // Runs before the organiser answers block 2, so the cancel meets a file under way: B's 2000
  // bytes need four blocks of at most 512.
  organiser->on_block = [](const std::string& command, uint16_t block) {
    if (command == "FILE SEND S1:B" && block == 2) TxProgress->CancelBtnClick();
  };
  const Bytes backup = Join({ImageOf("A", Pattern(10, 24)), ImageOf("B", Pattern(2000, 25)), ImageOf("C", {3})});
  EXPECT_EQ(link().RestoreAll(Backup(backup).string().c_str()), 0);
  EXPECT_EQ(organiser->CountOf("FILE SEND S1:B"), 1u);
  EXPECT_EQ(organiser->CountOf("FILE SEND S1:C"), 0u);
}

TEST_F(RestoreTest, ARefusedFileDoesNotStopTheRestoreButAModelOutOfRangeDoes) {
  // The organiser answers the send command itself with CAN, so it takes no file content.
  organiser->refuse_sends = true;
  const auto backup = Backup(Join({ImageOf("A", {1}), ImageOf("B", {2})}));
  EXPECT_EQ(link().RestoreAll(backup.string().c_str()), 0) << "the organiser does not hold the backup: no success";
  // A lower bound, as a refused command may be sent more than once.
  EXPECT_GE(organiser->CountOf("FILE SEND S1:B"), 1u) << "the walk goes on after a refused file";

  const size_t sent = organiser->commands().size();
  // A model out of range gives 3 with nothing sent, unlike the 0 for a file that the organiser
  // refused.
  link().SetModel(12);
  EXPECT_EQ(link().RestoreAll(backup.string().c_str()), 3);
  EXPECT_EQ(organiser->commands().size(), sent) << "nothing more sent";
}

}  // namespace
}  // namespace tidelnk::test
