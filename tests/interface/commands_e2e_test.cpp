// The organiser commands end to end: listing, backing up and restoring,
// connecting and unlocking, transfers and queries, through libtidelnk.so and
// tidelnk-sim.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>

#include "interface/sim_link_fixture.h"
#include "platform/profile.h"
#include "platform/secret_store.h"
#include "settings/settings.h"

namespace tidelnk::test {
namespace {

using Files = std::map<std::string, Bytes>;

Bytes BytesOfText(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Tests lay out files in a folder, have a simulator serve it, make the library calls, and then
// judge three things: what the calls returned, what lies in the served and local folders, and what
// trace_ recorded of the line.
class CommandsEndToEnd : public SimLinkTest {
 protected:
  void SetUp() override {
    SimLinkTest::SetUp();
    // A backup leaves its listing "organize.dir" in the current folder.
    previous_folder_ = std::filesystem::current_path();
    // The current folder belongs to the whole process. Moving it into the test's own folder makes
    // the relative name "organize.dir" land there, where BackupRoundTrip looks for it.
    std::filesystem::current_path(local(""));
  }
  void TearDown() override {
    // Moved back before the base class tears down, so that nothing there runs with the test's
    // folder as the current one.
    std::filesystem::current_path(previous_folder_);
    SimLinkTest::TearDown();
  }

  // Closes the link and opens it on a new sim serving `root`, with the model in force.
  // `before_open` runs once the link is closed (which writes the settings file).
  void ReopenOn(const std::filesystem::path& root, int16_t model, const std::function<void()>& before_open = {},
                std::vector<std::string> args = {"--unpaced"}) {
    // The order matters: closing writes the settings file, so before_open can only change that
    // file after it, and TIDELNK_COM1 must name the new simulator's device before IROPEN. The old
    // SimProcess is destroyed here, so a pointer from sim_.get() has to be taken after this call.
    IRCLOSE();
    if (before_open) before_open();
    sim_ = std::make_unique<SimProcess>(TIDELNK_SIM_PATH, root, std::move(args));
    ::setenv("TIDELNK_COM1", sim_->device().c_str(), 1);
    ASSERT_EQ(IROPEN(), 1);
    IRSETMODEL(model);
  }

  // Adds to whatever the folder holds: files with other names stay.
  static void Place(const std::filesystem::path& root, const Files& files) {
    std::filesystem::create_directories(root);
    for (const auto& [name, content] : files) Write(root / name, content);
  }
  // Looks at the top level only. The map sorts by name, so comparing with a Files value doesn't
  // depend on the order in which the folder is read.
  static Files Served(const std::filesystem::path& root) {
    Files files;
    for (const auto& entry : std::filesystem::directory_iterator(root)) {
      if (entry.is_regular_file()) files[entry.path().filename().string()] = Read(entry.path());
    }
    return files;
  }
  // The backup of `files`: every image, in the order of the names.
  static Bytes BackupOf(const Files& files) {
    // The images follow one another with nothing before, between or after them. A backup that
    // lacks a file therefore equals BackupOf the remaining files, which is how the tests of broken
    // backups state what they expect.
    Bytes all;
    for (const auto& [name, content] : files) {
      const Bytes image = ImageOf(name, content);
      all.insert(all.end(), image.begin(), image.end());
    }
    return all;
  }

  // The commands the library sent, as text (a password masked as the trace has it).
  std::vector<std::string> Commands() const {
    std::vector<std::string> commands;
    for (const auto& p : trace_) {
      // 17 bytes are the 15 before the payload and the 2 after it, so a shorter record has no
      // payload to look at.
      if (p.direction != 0 || p.outcome != 255 || p.bytes.size() < 17) continue;
      // The block number is stored low byte first: 01 00 gives 1.
      const uint16_t block = static_cast<uint16_t>(p.bytes[8] | (p.bytes[9] << 8));
      const auto begin = p.bytes.begin() + 15;
      // The search stops before the last two bytes, so a zero among them isn't taken for the
      // terminator. "ZRDA SEND" is 9 characters and its NUL in a packet of 27 bytes: the NUL is
      // found at index 24, and 25 is where the payload ends, so it counts as a command.
      const auto nul = std::find(begin, p.bytes.end() - 2, uint8_t{0});
      // The blocks of a file are no commands: a command is one block with its NUL.
      if (nul == p.bytes.end() - 2 || nul + 1 != p.bytes.end() - 2) continue;
      if (block != 0xFFFF && block != 1) continue;
      commands.emplace_back(begin, nul);
    }
    return commands;
  }
  // Matches at the start of a command only. A command sent again counts again, which is how the
  // tests see retries.
  size_t CountCommands(const std::string& prefix) const {
    const auto all = Commands();
    return static_cast<size_t>(
        std::count_if(all.begin(), all.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
  }
  // Searches the raw bytes of every record, in both directions and whatever the outcome. The text
  // has to lie within one record to be found.
  bool TraceHolds(const std::string& text) const {
    for (const auto& p : trace_) {
      if (std::search(p.bytes.begin(), p.bytes.end(), text.begin(), text.end()) != p.bytes.end()) return true;
    }
    return false;
  }

  // At least 20 files from 1 byte to over 64 KiB, with names of 1 to 19 characters.
  static Files SampleOrganiser() {
    Files files;
    // 22 sizes, many of them one below, at and one above a power of two (511, 512, 513), where a
    // mistake in splitting or counting blocks would show.
    const size_t sizes[] = {1, 2, 17, 100, 511, 512, 513, 1000, 1023, 1024, 1025, 2047, 2048, 4097,
                            5000, 9999, 16384, 30000, 65535, 65536, 65537, 70000};
    int i = 0;
    for (size_t size : sizes) {
      std::string name = "F" + std::to_string(i) + "_" + std::to_string(size) + ".DAT";
      if (i == 3) name = "X";
      if (i == 4) name = "NINETEEN_CHARS.TXT_";  // 19 characters: the whole image travels
      if (i == 5) name = "SIXTEEN_CHARS.TX";     // 16 characters
      Bytes content = Pattern(size);
      // Every size is at least 1, so there is a first byte to overwrite.
      content[0] = static_cast<uint8_t>(i);  // no two files alike
      files[name] = content;
      ++i;
    }
    return files;
  }

 private:
  std::filesystem::path previous_folder_;
};

// The parameter is the model, which decides the wording of the commands: model 1 puts "0200"
// before the file name, model 0 doesn't.
class BackupRoundTrip : public CommandsEndToEnd, public ::testing::WithParamInterface<int16_t> {};

// Three comparisons close the circle: the backup against images built here, the restored folder
// against the original files, and a second backup against the first. A mistake that backup and
// restore share would still fail the first.
TEST_P(BackupRoundTrip, RestoredOntoAnEmptyOrganiserBacksUpByteIdentical) {
  const int16_t model = GetParam();
  const Files files = SampleOrganiser();
  ASSERT_GE(files.size(), 20u);
  Place(root(), files);
  ReopenOn(root(), model);
  ASSERT_EQ(IRBACKUP(local("first.bak").c_str()), 1);
  const Bytes first = Read(local("first.bak"));
  EXPECT_EQ(first, BackupOf(files));
  // Equality also rules out retries: 22 files, 22 fetches.
  EXPECT_EQ(CountCommands(model == 1 ? "FILE RECEIVE 0200 S1:" : "FILE RECEIVE S1:"), files.size());
  EXPECT_TRUE(std::filesystem::exists(local("organize.dir")));

  // The second simulator serves another folder, which starts empty, so whatever is found in it
  // came from the restore.
  const auto empty = local("empty-organiser");
  std::filesystem::create_directories(empty);
  ReopenOn(empty, model);
  trace_.clear();
  ASSERT_EQ(IRRESTORE(local("first.bak").c_str()), 1);
  EXPECT_EQ(CountCommands(model == 1 ? "FILE SEND 0200 S1:" : "FILE SEND S1:"), files.size());
  EXPECT_EQ(Served(empty), files);

  ASSERT_EQ(IRBACKUP(local("second.bak").c_str()), 1);
  EXPECT_EQ(Read(local("second.bak")), first);
}

INSTANTIATE_TEST_SUITE_P(BothSets, BackupRoundTrip, ::testing::Values(int16_t{0}, int16_t{1}),
                         [](const ::testing::TestParamInfo<int16_t>& info) {
                           return info.param == 1 ? std::string("Zr5000") : std::string("IqZq");
                         });

// Arms a fault in the sim each time the library asks for one file.
struct FaultOnFetch {
  // Not owned; it must be the simulator the link is open on.
  SimProcess* sim;
  // Compared together with its closing NUL, so a longer name that begins the same doesn't match.
  std::string command;
  std::string fault;
  // Counts only the faults the simulator acknowledged with "ok".
  int armed = 0;
};

// Runs inside the library call that sends the packet. It passes each packet to Record first, so
// trace_ and Commands() work as they do without it.
void TraceAndBreak(int16_t direction, const uint8_t* bytes, uint16_t count, uint8_t outcome, void* user) {
  Record(direction, bytes, count, outcome, nullptr);
  auto& breaker = *static_cast<FaultOnFetch*>(user);
  const std::string text(reinterpret_cast<const char*>(bytes), count);
  // The string is built from pointer and count, so it keeps the packet's zero bytes and the NUL
  // after the command can be matched.
  if (direction == 0 && outcome == 255 && text.find(breaker.command + '\0') != std::string::npos) {
    // The organiser answers only after this packet's ACK and the library's SYN: the fault
    // is armed before any block of the answer goes out.
    if (breaker.sim->Control("fault " + breaker.fault).rfind("ok", 0) == 0) ++breaker.armed;
  }
}

// The fault is armed again at the second try, so B never arrives whole. The expected file is A's
// image followed directly by C's: nothing of the part of B that did arrive may stay, and the
// backup has to go on to C.
TEST_F(CommandsEndToEnd, ABackupWhoseFetchBreaksOffKeepsOnlyWholeImages) {
  const Files kept = {{"A.TXT", Pattern(3000)}, {"C.TXT", Bytes(700, 'c')}};
  Files files = kept;
  files["B.TXT"] = Bytes(5000, 'b');
  Place(root(), files);
  ReopenOn(root(), 0);
  FaultOnFetch breaker{sim_.get(), "FILE RECEIVE S1:B.TXT", "can-tx@3"};
  IRSETTRACE(TraceAndBreak, &breaker);
  EXPECT_EQ(IRBACKUP(local("broken.bak").c_str()), 0) << "a backup that misses a file is no success";
  // The breaker lives on this function's stack, so the trace must stop pointing at it before the
  // test ends. The check above is an EXPECT, not an ASSERT, so that this line is reached even when
  // it fails.
  IRSETTRACE(Record, nullptr);
  EXPECT_EQ(breaker.armed, 2) << "the fetch is tried once more";
  EXPECT_EQ(Read(local("broken.bak")), BackupOf(kept));
}

TEST_F(CommandsEndToEnd, ABackupThatCannotBeWrittenWholeKeepsOnlyTheWholeImages) {
  // The disk fills while the second image is appended: the file size limit lets the
  // scratch file hold one image, but not the backup file both.
  const Files files = {{"A.TXT", Bytes(300, 'a')}, {"B.TXT", Pattern(6000)}};
  Place(root(), files);
  ReopenOn(root(), 0);
  const Bytes first = ImageOf("A.TXT", files.at("A.TXT"));
  const auto path = local("full.bak");
  // The statement runs in a child process, so the size limit never touches the test program.
  // SIGXFSZ is ignored there because it would otherwise kill the child; ignored, the write simply
  // fails. The contents alone are 300 + 6000 bytes, over the limit of 6100, while B's 6000 leave
  // room for the rest of its image. The child reports through its exit code.
  EXPECT_EXIT(
      {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit;
        limit.rlim_cur = limit.rlim_max = 6100;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const int16_t result = IRBACKUP(path.c_str());
        std::_Exit(result == 0 && Read(path) == first ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The counterpart to the backup that loses a file: here only the first fetch of B is broken, so
// the retry succeeds and the result is 1.
TEST_F(CommandsEndToEnd, AFetchBrokenOffOnceIsFetchedAgainAndTheBackupIsWhole) {
  const Files files = {{"A.TXT", Pattern(3000)}, {"B.TXT", Bytes(5000, 'b')}};
  Place(root(), files);
  ReopenOn(root(), 1);
  struct Once {
    SimProcess* sim;
    bool armed = false;
  } once{sim_.get()};
  IRSETTRACE(
      [](int16_t direction, const uint8_t* bytes, uint16_t count, uint8_t outcome, void* user) {
        // The lambda captures nothing, as a plain function pointer requires; its state travels
        // through `user`.
        Record(direction, bytes, count, outcome, nullptr);
        auto& o = *static_cast<Once*>(user);
        const std::string text(reinterpret_cast<const char*>(bytes), count);
        // Once armed it stays quiet, so the second fetch of B goes through.
        if (!o.armed && direction == 0 && outcome == 255 && text.find("S1:B.TXT") != std::string::npos) {
          o.armed = o.sim->Control("fault can-tx@4").rfind("ok", 0) == 0;
        }
      },
      &once);
  EXPECT_EQ(IRBACKUP(local("whole.bak").c_str()), 1);
  IRSETTRACE(Record, nullptr);
  EXPECT_TRUE(once.armed);
  // The broken fetch and its retry.
  EXPECT_EQ(CountCommands("FILE RECEIVE 0200 S1:B.TXT"), 2u);
  EXPECT_EQ(Read(local("whole.bak")), BackupOf(files));
}

TEST_F(CommandsEndToEnd, ADamagedBackupRestoresTheWholeImagesBeforeTheDamage) {
  const Files whole = {{"A.TXT", Pattern(1500)}, {"B.TXT", Bytes(20, 'b')}};
  Bytes backup = BackupOf(whole);
  const Bytes damaged = ImageOf("C.TXT", Bytes(900, 'c'));
  // C's content alone is 900 bytes, so a cut at 400 can't fall on the end of its image.
  backup.insert(backup.end(), damaged.begin(), damaged.begin() + 400);  // the file ends inside C
  Write(local("damaged.bak"), backup);
  ReopenOn(root(), 0);
  EXPECT_EQ(IRRESTORE(local("damaged.bak").c_str()), 0);
  EXPECT_EQ(Served(root()), whole);
  // A and B only: the cut image isn't even announced to the organiser.
  EXPECT_EQ(CountCommands("FILE SEND"), 2u);
}

TEST_F(CommandsEndToEnd, ARestoreWithAFileTheOrganiserRefusesGoesOnAndIsNoSuccess) {
  // A's 1500 bytes are what makes its send three blocks. Another size would move the sixth packet,
  // and with it the fault, to another place.
  const Files files = {{"A.TXT", Pattern(1500)}, {"B.TXT", Bytes(700, 'b')}, {"C.TXT", Bytes(90, 'c')}};
  Write(local("three.bak"), BackupOf(files));
  ReopenOn(root(), 0);
  // The organiser gives up on the second file's first block: A's send is its command and
  // three blocks, B's command the fifth packet, so the sixth is B's first block.
  ASSERT_EQ(sim_->Control("fault can-rx@6").rfind("ok", 0), 0u);
  EXPECT_EQ(IRRESTORE(local("three.bak").c_str()), 0);
  EXPECT_EQ(Served(root()), (Files{{"A.TXT", files.at("A.TXT")}, {"C.TXT", files.at("C.TXT")}}));
  // One send for each file: unlike a broken fetch in a backup, a refused send isn't tried again.
  EXPECT_EQ(CountCommands("FILE SEND"), 3u) << "the walk goes on after a refused file";
}

// The organiser's password and the settings' remembered one, at IRCONNECT.
struct ConnectCase {
  const char* what;
  const char* lock;        // the organiser's password; null: not locked
  const char* remembered;  // null: none
  int16_t result;
  size_t password_commands;
  bool forgotten;  // the settings file holds no password afterwards
  bool key_readable_by_others = false;  // the key file's mode is 0644: the key is not used
  friend void PrintTo(const ConnectCase& c, std::ostream* os) { *os << c.what; }
};

class ConnectEndToEnd : public CommandsEndToEnd, public ::testing::WithParamInterface<ConnectCase> {
 protected:
  std::filesystem::path SettingsFile() const { return local("config") / "TIDELNK.INI"; }
  std::filesystem::path KeyFile() const { return local("keys") / "secret.key"; }
};

TEST_P(ConnectEndToEnd, UnlocksWithTheRememberedPasswordOrFails) {
  const ConnectCase& c = GetParam();
  // Written once the link is closed: closing writes the settings in memory.
  ReopenOn(root(), 0, [&] {
    const auto sealed = c.remembered != nullptr ? platform::SealSecret(c.remembered, RememberedPasswordPurpose)
                                                : std::optional<std::string>("");
    ASSERT_TRUE(sealed);
    ASSERT_TRUE(platform::WritePrivateProfileString("Organizer", "PW", *sealed, SettingsFile()));
    if (c.key_readable_by_others) {
      ASSERT_EQ(::chmod(KeyFile().c_str(), 0644), 0);
    }
  });
  if (c.lock != nullptr) {
    ASSERT_EQ(sim_->Control(std::string("lock ") + c.lock), "ok locked");
  }
  EXPECT_EQ(IRCONNECT(), c.result);
  EXPECT_EQ(CountCommands("SYSTEM SEND PASSWORD "), c.password_commands);
  EXPECT_EQ(sim_->Control("status"), c.result == 1 ? "ok unlocked" : "ok locked");
  if (c.remembered != nullptr) {
    EXPECT_FALSE(TraceHolds(c.remembered)) << "the password is masked in the trace";
  }
  char why[512];
  const std::string key_problem = "cannot use the key file " + KeyFile().string() +
                                  ": it is not private (mode 0644); chmod 600 " + KeyFile().string() +
                                  " makes it private";
  (void)IRSETTINGSERROR(why, sizeof why);
  EXPECT_EQ(why, c.key_readable_by_others ? key_problem : std::string()) << "the caller is told why";
  IRCLOSE();
  const std::string stored = platform::GetPrivateProfileString("Organizer", "PW", "", SettingsFile());
  EXPECT_EQ(stored.empty(), c.forgotten) << stored;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectEndToEnd,
    ::testing::Values(ConnectCase{"Unlocked", nullptr, "unused12", 1, 0, false},
                      ConnectCase{"RememberedRight", "rightpw", "rightpw", 1, 1, false},
                      ConnectCase{"RememberedWrong", "rightpw", "wrongpw", 0, 1, true},
                      ConnectCase{"NoneRemembered", "rightpw", nullptr, 0, 0, true},
                      ConnectCase{"RememberedUnderAKeyOthersMayRead", "rightpw", "rightpw", 0, 0, false, true}),
    [](const ::testing::TestParamInfo<ConnectCase>& info) { return info.param.what; });

// A refused password forgets the remembered one, unless the key store kept that from
// being opened: then it was never sent, and it stays for the key file to be mended.
TEST_F(CommandsEndToEnd, ARefusedPasswordForgetsTheRememberedOneOnlyWhereItCouldBeOpened) {
  const auto settings = local("config") / "TIDELNK.INI";
  const auto key = local("keys") / "secret.key";
  const struct {
    const char* what;
    mode_t key_mode;
    bool forgotten;
  } cases[] = {{"a private key file", 0600, true}, {"a key file others may read", 0644, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ReopenOn(root(), 0, [&] {
      const auto sealed = platform::SealSecret("rightpw", RememberedPasswordPurpose);
      ASSERT_TRUE(sealed);
      ASSERT_TRUE(platform::WritePrivateProfileString("Organizer", "PW", *sealed, settings));
      ASSERT_EQ(::chmod(key.c_str(), c.key_mode), 0);
    });
    ASSERT_EQ(sim_->Control("lock rightpw"), "ok locked");
    char typed[] = "mistyped";
    EXPECT_EQ(IRPASSWORD(typed), 0);
    IRCLOSE();
    const std::string stored = platform::GetPrivateProfileString("Organizer", "PW", "", settings);
    EXPECT_EQ(stored.empty(), c.forgotten) << stored;
    ASSERT_EQ(::chmod(key.c_str(), 0600), 0);
  }
}

// IRPASSWORD tries three times where IRCONNECT sends its remembered password once. The fetches of
// SYSTEM.INF number three as well, and after the failure the right password is still accepted.
TEST_F(CommandsEndToEnd, AWrongPasswordIsSentThreeTimes) {
  ReopenOn(root(), 1);
  ASSERT_EQ(sim_->Control("lock open-sesame"), "ok locked");
  char password[] = "sesame";
  EXPECT_EQ(IRPASSWORD(password), 0);
  EXPECT_EQ(CountCommands("ZRSYST SEND PASSWORD "), 3u);
  EXPECT_EQ(CountCommands("FILE RECEIVE 0200 S1:SYSTEM.INF"), 3u);
  EXPECT_FALSE(TraceHolds("sesame"));
  EXPECT_EQ(sim_->Control("status"), "ok locked");
  char right[] = "open-sesame";
  EXPECT_EQ(IRPASSWORD(right), 1);
  EXPECT_EQ(sim_->Control("status"), "ok unlocked");
}

// IRCONNECTOUTCOME tells each connect apart, and IRSYSTEMFILE hands out the system file
// that the unlock read, or fetches it.
TEST_F(CommandsEndToEnd, TheOutcomeOfEachConnectAndTheSystemFileItRead) {
  ReopenOn(root(), 0);
  EXPECT_EQ(IRCONNECTOUTCOME(), IR_CONNECT_NONE);
  ASSERT_EQ(sim_->Control("lock rightpw"), "ok locked");
  // TIDELNK_UI is none here: the password dialog reaches nobody.
  EXPECT_EQ(IRCONNECT(), 0);
  EXPECT_EQ(IRCONNECTOUTCOME(), IR_CONNECT_NO_PROMPT);
  char text[4002] = "untouched";
  EXPECT_EQ(IRSYSTEMFILE(text, sizeof text), 1);
  EXPECT_STREQ(text, "MODEL=TIDELNK-SIM\r\nVERSION=1.00\r\n") << "behind the image header";
  EXPECT_EQ(CountCommands("FILE RECEIVE S1:SYSTEM.INF"), 3u) << "the copy of the unlock's third try";

  char wrong[] = "wrongpw";
  EXPECT_EQ(IRPASSWORD(wrong), 0);
  EXPECT_EQ(IRCONNECTOUTCOME(), IR_CONNECT_REFUSED);
  char right[] = "rightpw";
  EXPECT_EQ(IRPASSWORD(right), 1);
  EXPECT_EQ(IRCONNECTOUTCOME(), IR_CONNECT_IN);
  ASSERT_EQ(IRCANCEL(), 0);  // kept for the next call, which it cancels at its start
  EXPECT_EQ(IRCONNECT(), 0);
  EXPECT_EQ(IRCONNECTOUTCOME(), IR_CONNECT_CANCELLED);

  // Reopened, the link forgets the copy: an organiser that is not locked is asked for it.
  ReopenOn(root(), 1);
  EXPECT_EQ(IRCONNECT(), 1);
  EXPECT_EQ(IRCONNECTOUTCOME(), IR_CONNECT_IN);
  char small[6] = "";
  EXPECT_EQ(IRSYSTEMFILE(small, sizeof small), 1);
  EXPECT_STREQ(small, "MODEL") << "cut to the buffer";
  EXPECT_EQ(CountCommands("FILE RECEIVE 0200 S1:SYSTEM.INF"), 1u);
  EXPECT_EQ(IRSYSTEMFILE(nullptr, 10), 3);
  IRCLOSE();
  char closed[8] = "kept";
  EXPECT_EQ(IRSYSTEMFILE(closed, sizeof closed), 0);
  EXPECT_STREQ(closed, "");
}

// IRFILETRANSFER moves data records: direction, type, suffix, and the cases of result 3.
struct TransferCase {
  const char* what;
  int16_t model;
  // 1 sends; 0 and 2 fetch; 3 is refused with result 3.
  uint16_t direction;
  uint16_t type;
  const char* name;
  int16_t result;
  // The complete list, in order; empty when the call has to be refused before anything is sent.
  std::vector<std::string> commands;
  friend void PrintTo(const TransferCase& c, std::ostream* os) { *os << c.what; }
};

class FileTransfer : public CommandsEndToEnd, public ::testing::WithParamInterface<TransferCase> {};

TEST_P(FileTransfer, MovesDataRecords) {
  const TransferCase& c = GetParam();
  const Bytes records = BytesOfText("XIrecords of " + std::string(c.what));
  const std::string long_name(30, 'L');
  // The second file's name is 26 letters and the suffix, while the case asks for 30 letters. The
  // fetch finds it only if the library cuts the name before adding ".IDX".
  Place(root(), {{"MEMO.IDX", Pattern(1200)}, {long_name.substr(0, 26) + ".IDX", Bytes(40, 'i')}});
  ReopenOn(root(), c.model);
  const auto path = local("records");
  // Also written for the case of model 12, so its result 3 can't be confused with the 2 that a
  // missing local file gives.
  if (c.direction == 1) Write(path, records);
  EXPECT_EQ(IRFILETRANSFER(c.direction, c.type, path.c_str(), c.name), c.result);
  EXPECT_EQ(Commands(), c.commands);
  if (c.result != 1) return;
  if (c.direction == 1) {
    // The records start with "XI", so the organiser must hold "Xi" and the rest unchanged.
    Bytes lowered = records;
    lowered[1] = 'i';  // type 1: a second byte "I" goes out lower case
    EXPECT_EQ(Read(root() / "DATA.BOX"), lowered);
  } else {
    // The same cut as the library's: "MEMO" is shorter than 26 and stays whole, the 30 letters
    // become 26.
    EXPECT_EQ(Read(path), Read(root() / (std::string(c.name).substr(0, 26) + ".IDX")));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileTransfer,
    ::testing::Values(TransferCase{"SendAnyTypeAsRecords", 1, 1, 5, "MEMO", 1, {"ZRDA SEND"}},
                      TransferCase{"FetchWithTheIndexSuffix", 0, 2, 0, "MEMO", 1, {"DATA RECEIVE MEMO.IDX"}},
                      TransferCase{"DirectionZeroFetchesToo", 1, 0, 7, "MEMO", 1, {"ZRDA RECEIVE MEMO.IDX"}},
                      TransferCase{"NameCutTo26", 0, 2, 1, "LLLLLLLLLLLLLLLLLLLLLLLLLLLLLL", 1,
                                   {"DATA RECEIVE LLLLLLLLLLLLLLLLLLLLLLLLLL.IDX"}},
                      TransferCase{"DirectionThree", 0, 3, 0, "MEMO", 3, {}},
                      TransferCase{"ModelTwelve", 12, 1, 0, "MEMO", 3, {}}),
    [](const ::testing::TestParamInfo<TransferCase>& info) { return info.param.what; });

TEST_F(CommandsEndToEnd, AnOrganiserThatAnnouncesItsAnswerWithItsAckIsAnsweredAtOnce) {
  // Its ENQ comes in the same write as the ACK of the query.  Were it lost, the organiser
  // would announce again 2 s later: every announcement shows in the trace.
  Bytes a(700);
  // Letters only: a zero byte would end the C string that the answer is compared through.
  for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint8_t>('A' + i % 26);
  Place(root(), {{"A.TXT", a}, {"B.TXT", Bytes(90, 'b')}});
  ReopenOn(root(), 0, {}, {"--unpaced", "--fault", "enq-with-ack"});
  std::vector<char> buffer(4100, '#');
  ASSERT_EQ(IRQUERYTOBUFF("DATA RECEIVE A.TXT", buffer.data()), 1);
  EXPECT_EQ(std::string(buffer.data()), std::string(a.begin(), a.end()));
  ASSERT_EQ(IRQUERYTOBUFF("DATA RECEIVE B.TXT", buffer.data()), 1);
  EXPECT_EQ(std::string(buffer.data()), std::string(90, 'b'));
  size_t announcements = 0;
  for (const auto& p : trace_) {
    if (p.direction != 1) continue;
    // Looks for 00 00 96, then 82 or 92, then 05, anywhere in the record, because the announcement
    // can share a record with the ACK before it. The index starts at 2 and stops 2 short of the
    // end since each step reads two bytes to either side.
    for (size_t j = 2; j + 2 < p.bytes.size(); ++j) {
      const bool control = p.bytes[j - 2] == 0 && p.bytes[j - 1] == 0 && p.bytes[j] == 0x96 &&
                           (p.bytes[j + 1] == 0x82 || p.bytes[j + 1] == 0x92);
      if (control && p.bytes[j + 2] == 5) ++announcements;
    }
  }
  EXPECT_EQ(announcements, 2u) << "one ENQ for each answer, none repeated";
}

TEST_F(CommandsEndToEnd, AFileImageIsReceivedNoFurtherThanItsHeaderSays) {
  // DATA RECEIVE hands the raw bytes of a file over: as a hostile organiser, one whose
  // header says 5 bytes and that sends 3000 more, and one with no header at all.
  const Bytes image = ImageOf("SHORT", BytesOfText("short"));
  Bytes runs_on = image;
  const Bytes tail = Pattern(3000);
  runs_on.insert(runs_on.end(), tail.begin(), tail.end());
  Place(root(), {{"RUNSON", runs_on}, {"NOHEADER", Pattern(2000)}, {"SHORT", BytesOfText("short")}});
  ReopenOn(root(), 0);
  const struct {
    const char* command;
    int16_t result;
    Bytes stored;
  } cases[] = {
      {"DATA RECEIVE RUNSON", IR_NOT_AN_IMAGE, {}},
      {"DATA RECEIVE NOHEADER", IR_NOT_AN_IMAGE, {}},
      {"FILE RECEIVE S1:SHORT", 1, image},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    trace_.clear();
    EXPECT_EQ(IRRECEIVEIMAGE(c.command, local("image").c_str()), c.result);
    EXPECT_EQ(Read(local("image")), c.stored);
    const auto codes = SentCodes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 6), c.result == 1 ? 1 : 0) << "blocks taken";
    EXPECT_EQ(codes.back(), c.result == 1 ? 6 : 24) << "a transfer stopped is told CAN";
  }
  EXPECT_EQ(IRRECEIVEFILE("DATA RECEIVE RUNSON", local("raw").c_str()), 1) << "the organiser waits for nothing";
  EXPECT_EQ(Read(local("raw")), runs_on) << "IRRECEIVEFILE takes any answer";
}

TEST_F(CommandsEndToEnd, QueryToBufferCutsAnAnswerAt4001Bytes) {
  Bytes text(5000);
  // A stretch lost or repeated shifts the letters after it, unless its length is a multiple of 23.
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<uint8_t>('A' + i % 23);
  Place(root(), {{"BIG.TXT", text}});
  ReopenOn(root(), 0);
  std::vector<char> buffer(4100, '#');
  // A cut answer still counts as success. Indexes 0 to 4000 hold text and 4001 the NUL, so a
  // caller needs 4002 bytes, the size the other tests give their buffers.
  EXPECT_EQ(IRQUERYTOBUFF("DATA RECEIVE BIG.TXT", buffer.data()), 1);
  EXPECT_EQ(std::string(buffer.data()), std::string(text.begin(), text.begin() + 4001));
  EXPECT_EQ(buffer[4001], '\0');
  EXPECT_EQ(buffer[4002], '#') << "nothing written beyond the answer and its NUL";
}

TEST_F(CommandsEndToEnd, AnAnswerDamagedEveryTimeEndsWithCanAfterTenSecondsWithoutProgress) {
  // At the line rate, so that the damaged blocks take longer than 10 s.
  Place(root(), {{"BIG.TXT", Pattern(3000)}});
  // The empty argument list drops "--unpaced", which ReopenOn passes by default.
  ReopenOn(root(), 0, {}, {});
  // Forty numbered faults, so that resent blocks arrive damaged as well and no progress is made.
  for (int n = 1; n <= 40; ++n) ASSERT_EQ(sim_->Control("fault corrupt@" + std::to_string(n)).rfind("ok", 0), 0u);
  char buffer[4002];
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(IRQUERYTOBUFF("DATA RECEIVE BIG.TXT", buffer), 0);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // A little under 10 s to leave room for timing; the upper bound catches a library that keeps
  // waiting.
  EXPECT_GE(seconds, 9.5);
  EXPECT_LT(seconds, 20.0);
  EXPECT_EQ(SentCodes().back(), 24) << "the library gives up with CAN";
  // The buffer was never initialised, so this shows that a failed query still leaves an empty
  // string in it.
  EXPECT_STREQ(buffer, "");
}

TEST_F(CommandsEndToEnd, DirectoryListingAndTheErrorTextInEitherSet) {
  Place(root(), {{"MEMO.TXT", {1}}, {"PLAN.TXT", {2}}, {"KEY.SET", {3}}});
  ReopenOn(root(), 1);
  EXPECT_EQ(IRDIR("S1:*.TXT", local("listing").c_str()), 1);
  // One name to a line, each ended with CR LF; KEY.SET is filtered out by the pattern.
  EXPECT_EQ(Read(local("listing")), BytesOfText("MEMO.TXT\r\nPLAN.TXT\r\n"));
  char error[4002];
  EXPECT_EQ(IRQUERYTOBUFF("NO SUCH COMMAND", error), 0);
  EXPECT_EQ(IRERROR(error), 1);
  EXPECT_STREQ(error, "unknown command NO SUCH COMMAND");
  // IRERROR gets its text by asking the organiser, so its own command is the last one sent.
  EXPECT_EQ(Commands().back(), "ZRSYST ERROR");

  IRSETMODEL(5);
  trace_.clear();
  EXPECT_EQ(IRDIR("S1:", local("none").c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(local("none")));
  EXPECT_EQ(IRERROR(error), 1);
  // The list has no directory command: under model 5 IRDIR fails without sending anything, while
  // IRERROR still works.
  EXPECT_EQ(Commands(), std::vector<std::string>({"SYSTEM ERROR"})) << "model 5 takes the IQ/ZQ wording";
}

TEST_F(CommandsEndToEnd, AListingThatBrokeOffOrNeverCameIsNotComplete) {
  Files files;
  // Counting from 100 keeps the names at 17 characters. With CR LF that makes 60 lines of 19
  // bytes, 1140 in all, so the listing has more than one block and can break off between them.
  for (int i = 0; i < 60; ++i) files["LONG_NAME_" + std::to_string(100 + i) + ".TXT"] = {static_cast<uint8_t>(i)};
  Place(root(), files);
  ReopenOn(root(), 0);
  EXPECT_EQ(IRLISTCOMPLETE(), 0) << "no listing yet";
  ASSERT_EQ(sim_->Control("fault can-tx@2").rfind("ok", 0), 0u);  // abandoned after its first block
  // The return value is 1 for a broken listing as for a whole one; only IRLISTCOMPLETE tells them
  // apart.
  EXPECT_EQ(IRDIR("S1:", local("broken").c_str()), 1) << "what arrived is listed";
  EXPECT_EQ(IRLISTCOMPLETE(), 0);
  EXPECT_EQ(IRDIR("S1:", local("whole").c_str()), 1);
  EXPECT_EQ(IRLISTCOMPLETE(), 1);
  EXPECT_LT(Read(local("broken")).size(), Read(local("whole")).size());
  // A backup that makes no listing (the organiser stays locked) leaves none complete.
  ASSERT_EQ(sim_->Control("lock secret"), "ok locked");
  EXPECT_EQ(IRBACKUP(local("none.bak").c_str()), 0);
  // It was 1 before the backup, so a backup that fails has to reset it.
  EXPECT_EQ(IRLISTCOMPLETE(), 0) << "the listing of the backup never came";
}

// A missing or unusable local file gives 2; a missing command, name, text buffer or password gives
// 3.
TEST_F(CommandsEndToEnd, MissingArgumentsGetDefinedResults) {
  ReopenOn(root(), 0);
  char buffer[8];
  EXPECT_EQ(IRRECEIVEFILE(nullptr, "x"), 3);
  EXPECT_EQ(IRRECEIVEFILE("FILE DIR S1:", nullptr), 2);
  EXPECT_EQ(IRDIR(nullptr, "x"), 3);
  EXPECT_EQ(IRDIR("S1:", nullptr), 2);
  EXPECT_EQ(IRBACKUP(nullptr), 2);
  EXPECT_EQ(IRRESTORE(nullptr), 2);
  EXPECT_EQ(IRFILETRANSFER(1, 0, nullptr, "MEMO"), 2);
  EXPECT_EQ(IRFILETRANSFER(1, 0, "x", nullptr), 3);
  EXPECT_EQ(IRQUERYTOBUFF(nullptr, buffer), 3);
  EXPECT_EQ(IRQUERYTOBUFF("SYSTEM ERROR", nullptr), 3);
  EXPECT_EQ(IRERROR(nullptr), 3);
  EXPECT_EQ(IRPASSWORD(nullptr), 3);
  // Here the pointers are good but the folder or file doesn't exist. As nothing may be sent, the
  // local file has to be opened before the command goes out.
  EXPECT_EQ(IRRECEIVEFILE("FILE DIR S1:", local("no-folder/x").c_str()), 2);
  EXPECT_EQ(IRFILETRANSFER(1, 0, local("missing").c_str(), "MEMO"), 2);
  EXPECT_TRUE(trace_.empty()) << "nothing is sent for any of them";
}

}  // namespace
}  // namespace tidelnk::test
