/*
 * Checks how settings travel between the process-wide Settings object and an INI file, and that
 * the remembered password stays sealed in both. A test fills Settings or writes the file itself,
 * calls SaveSettings or LoadSettings, and then compares the file's text, the fields and
 * LastSettingsFailure. The settings and key folders are reached through environment variables that
 * the fixture points into a temporary folder. Settings outlives a single test, so the fixture
 * resets it before and after each one. Tests that make profile writes fail must turn that fault
 * off again before they go on.
 */
#include "settings/settings.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/secret_store.h"
#include "support/temp_folder.h"

namespace tidelnk {
namespace {

using test::ReadFile;
using test::ScopedEnv;
using test::TempFolder;
using test::WriteFile;

class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override { Settings = SettingsInMemory{}; }
  void TearDown() override { Settings = SettingsInMemory{}; }

  // Neither this file nor its folder exists when a test starts, so a test that wants contents on
  // disk goes through WriteSettingsFile or a save.
  std::filesystem::path File() const { return root_.path() / "config" / "TIDELNK.INI"; }
  void WriteSettingsFile(const std::string& contents) {
    std::filesystem::create_directories(File().parent_path());
    WriteFile(File(), contents);
  }
  // The default "<missing>" tells an absent PW key from one that is present but empty.
  std::string PwValue() const { return platform::GetPrivateProfileString("Organizer", "PW", "<missing>", File()); }
  // ASSERT_TRUE needs a void function, and its failure leaves only this helper: the calling test
  // is marked failed but runs on.
  static void Remember(const char* password) { ASSERT_TRUE(RememberPassword(password)); }
  // The text is copied into the std::string before the temporary it comes from is destroyed. No
  // password and one that cannot be opened both give "".
  static std::string Remembered() { return OpenRememberedPassword().c_str(); }

  // Must stay ahead of the two variables below: members are built in order of declaration and
  // their initialisers use its path. Destruction runs in reverse, so the folder goes last.
  TempFolder root_;
  ScopedEnv config_{"TIDELNK_CONFIG_DIR", (root_.path() / "config").string()};
  ScopedEnv keys_{"TIDELNK_KEY_DIR", (root_.path() / "keys").string()};
};

TEST_F(SettingsFile, DefaultsForMissingFileAndMissingKeys) {
  // Values unlike the defaults 1 and 5, and a password, so the load must replace what memory held
  // rather than leave it.
  Settings.ComPort = 4;
  Settings.OrganizerModel = 1;
  Remember("old");
  LoadSettings();
  EXPECT_TRUE(Settings.Loaded);
  EXPECT_EQ(Settings.ComPort, 1);
  EXPECT_EQ(Settings.OrganizerModel, 5);
  EXPECT_EQ(Remembered(), "");
  EXPECT_FALSE(std::filesystem::exists(File()));  // reading creates nothing

  WriteSettingsFile("[I/O]\nComPort=3\n");
  LoadSettings();
  EXPECT_EQ(Settings.ComPort, 3);
  EXPECT_EQ(Settings.OrganizerModel, 5);
  EXPECT_EQ(Remembered(), "");
}

// A number is cut to 16 bits, then read as unsigned for the port and signed for the model. 65537
// is 0x10001 and leaves 1; 40000 is 0x9C40, which is 40000 - 65536 = -25536; -32769 ends in
// 0x7FFF, which is 32767. A key that is present but holds no digits gives 0, not the default, and
// reading stops at the first character that is no digit, so "  1x" gives 1.
TEST_F(SettingsFile, NumbersKeepTheirLow16Bits) {
  struct Case {
    const char* port;
    const char* model;
    uint16_t expected_port;
    int16_t expected_model;
  };
  const Case cases[] = {
      {"65537", "40000", 1, -25536},
      {"-1", "-1", 65535, -1},
      {"abc", "  1x", 0, 1},
      {"", "-32769", 0, 32767},
  };
  for (const auto& c : cases) {
    WriteSettingsFile(std::string("[I/O]\nComPort=") + c.port + "\n[Organizer]\nOrganizerModel=" + c.model + "\n");
    LoadSettings();
    EXPECT_EQ(Settings.ComPort, c.expected_port) << c.port;
    EXPECT_EQ(Settings.OrganizerModel, c.expected_model) << c.model;
  }
}

TEST_F(SettingsFile, SaveWritesAllThreeAndLoadReadsThemBack) {
  Settings.ComPort = 2;
  Settings.OrganizerModel = 1;
  ASSERT_TRUE(SaveSettings());
  // The exact text matters: with no password the PW key is still written, with nothing after the
  // equals sign.
  EXPECT_EQ(ReadFile(File()), "[I/O]\nComPort=2\n\n[Organizer]\nOrganizerModel=1\nPW=\n");
  Settings = SettingsInMemory{};
  LoadSettings();
  EXPECT_EQ(Settings.ComPort, 2);
  EXPECT_EQ(Settings.OrganizerModel, 1);
  EXPECT_EQ(Remembered(), "");

  // Both fields hold the same bits, 0xFFFF, but the port is written as 65535 and the model as -1.
  Settings.ComPort = 65535;
  Settings.OrganizerModel = -1;
  ASSERT_TRUE(SaveSettings());
  EXPECT_EQ(ReadFile(File()), "[I/O]\nComPort=65535\n\n[Organizer]\nOrganizerModel=-1\nPW=\n");
  LoadSettings();
  EXPECT_EQ(Settings.ComPort, 65535);
  EXPECT_EQ(Settings.OrganizerModel, -1);
}

TEST_F(SettingsFile, PasswordIsKeptOnlySealedInTheFileAndInMemory) {
  for (const char* password : {"Zaurus#8", "abcdefghijklmnopqr" /* 18, the most there is room for */}) {
    Settings.ComPort = 1;
    Remember(password);
    // Looking for the first four characters also catches a password that is only partly hidden.
    EXPECT_EQ(Settings.SealedPassword.find(std::string(password).substr(0, 4)), std::string::npos);
    ASSERT_TRUE(SaveSettings());
    const std::string contents = ReadFile(File());
    EXPECT_EQ(contents.find(password), std::string::npos) << contents;
    EXPECT_EQ(contents.find(std::string(password).substr(0, 4)), std::string::npos) << contents;
#if !defined(_WIN32)  // Windows keeps the key in DPAPI, not in a file
    const std::string key = ReadFile(root_.path() / "keys" / "secret.key");
    ASSERT_EQ(key.size(), 32u);
    EXPECT_EQ(contents.find(key.substr(0, 8)), std::string::npos);
#endif
    EXPECT_EQ(PwValue(), Settings.SealedPassword) << "memory holds what the file holds";

    Settings = SettingsInMemory{};
    LoadSettings();
    // This check comes before Remembered(), so it sees what the load alone left in memory.
    EXPECT_EQ(Settings.SealedPassword, PwValue()) << "read as it is, not opened";
    EXPECT_EQ(Remembered(), password);
  }
  // Too long a password is no failure: 26 letters go in, the call returns true, and the first 18,
  // up to "r", are kept.
  EXPECT_TRUE(RememberPassword("abcdefghijklmnopqrstuvwxyz"));
  EXPECT_EQ(Remembered(), "abcdefghijklmnopqr") << "cut to the 18 characters there is room for";
}

TEST_F(SettingsFile, APasswordThatDoesNotOpenReadsAsNone) {
  Remember("secret12");
  ASSERT_TRUE(SaveSettings());
  const std::string good = PwValue();
  const std::string before = ReadFile(File());

  std::string tampered = good;
  // One character in the middle becomes 'A', or 'B' where it was 'A' already, so the text keeps
  // its length but always differs from the good one.
  tampered[good.size() / 2] = tampered[good.size() / 2] == 'A' ? 'B' : 'A';
  // These three are properly sealed, so each must be refused for something else: 19 characters
  // where 18 fit, a NUL inside the text, or a different purpose. The explicit length 7 is needed
  // because a plain literal would end at the NUL, as "abc".
  const auto long_one = platform::SealSecret("abcdefghijklmnopqrs", RememberedPasswordPurpose);  // 19
  const auto with_nul = platform::SealSecret(std::string("abc\0def", 7), RememberedPasswordPurpose);
  const auto other_purpose = platform::SealSecret("secret12", "something else");
  ASSERT_TRUE(long_one && with_nul && other_purpose);
  const std::string cases[] = {tampered, "secret12", "not base64!", *long_one, *with_nul, *other_purpose};
  for (const auto& value : cases) {
    // Goes past SaveSettings, which would not put such a value in the file.
    ASSERT_TRUE(platform::WritePrivateProfileString("Organizer", "PW", value, File()));
    // Puts a usable password in memory first, so a load that merely left the old one there would
    // fail the row.
    Remember("left over from before");
    LoadSettings();
    EXPECT_EQ(Remembered(), "") << value;
    // Checked after Remembered() has tried to open the value, so it shows the state after load and
    // attempt together.
    EXPECT_EQ(Settings.SealedPassword, "") << "forgotten: " << value;
  }

  WriteFile(File(), before);
#if !defined(_WIN32)
  // Another installation's key: the value stays unreadable.
  {
    ScopedEnv other_keys("TIDELNK_KEY_DIR", (root_.path() / "other-keys").string());
    LoadSettings();
    EXPECT_EQ(Remembered(), "");
  }
#endif
  // The file was only read under the other key, never rewritten, so a fresh load under the first
  // key finds the password again.
  LoadSettings();
  EXPECT_EQ(Remembered(), "secret12");
}

#if !defined(_WIN32)  // a key file and its folder: Windows keeps the key in DPAPI
// A value that does not open is forgotten, but a key store that may not be used for now is a
// different case: the sealed text must survive in memory and in the file, so that correcting the
// mode brings the password back.
TEST_F(SettingsFile, AKeyStoreThatOthersMayUseKeepsThePasswordUnusedAndSaysWhy) {
  const auto folder = root_.path() / "keys";
  const auto key = folder / "secret.key";
  const struct {
    const char* what;
    std::filesystem::path opened;  // chmod'ed open, then back to its own mode
    mode_t open_mode;
    mode_t own_mode;
    SettingsFailure failure;
  } cases[] = {
      {"a key file others may read", key, 0644, 0600,
       {"use the key file", key.string(), 0,
        "it is not private (mode 0644); chmod 600 " + key.string() + " makes it private"}},
      {"a key folder others may write to", folder, 0777, 0700,
       {"use the key folder", folder.string(), 0,
        "others may write to it (mode 0777); chmod 700 " + folder.string() + " makes it private"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Remember(c.what);  // each row its own password (18 characters at most are kept)
    // The row's description is longer than the capacity, so the expected text is cut the same way:
    // the first row gives "a key file others ", with its last space.
    const std::string password = std::string(c.what).substr(0, RememberedPasswordCapacity);
    // Sealed and saved while the modes are still private; the chmod below then changes nothing but
    // the access rights.
    ASSERT_TRUE(SaveSettings());
    const std::string sealed = PwValue();
    ASSERT_EQ(::chmod(c.opened.c_str(), c.open_mode), 0);

    LoadSettings();
    EXPECT_EQ(Remembered(), "") << "a key that others may use is no secret: not used";
    EXPECT_EQ(Settings.SealedPassword, sealed) << "and the password is not forgotten";
    const SettingsFailure failure = LastSettingsFailure();
    EXPECT_EQ(failure.action, c.failure.action);
    EXPECT_EQ(failure.path, c.failure.path);
    EXPECT_EQ(failure.error, 0);
    EXPECT_EQ(failure.reason, c.failure.reason);
    EXPECT_FALSE(RememberPassword("another")) << "nothing is sealed under it either";
    EXPECT_FALSE(SaveSettings());
    EXPECT_EQ(LastSettingsFailure().reason, c.failure.reason);
    EXPECT_EQ(PwValue(), sealed) << "the file keeps the password sealed as it was";

    // Also needed by the next row, which must fail for its own reason and not for this one.
    ASSERT_EQ(::chmod(c.opened.c_str(), c.own_mode), 0);
    LoadSettings();
    EXPECT_EQ(Remembered(), password) << "mended, the key opens it again";
    EXPECT_TRUE(SaveSettings());
    EXPECT_EQ(LastSettingsFailure().action, "");
  }
}
#endif

// Section and key match without regard to case, and only the value changes: "comport = 3" becomes
// "comport = 2" with its spelling and spaces kept. Missing keys go into a new section at the end,
// with the CRLF endings the file already uses. OrganizerModel is 5 because the load filled in the
// default.
TEST_F(SettingsFile, OtherContentOfTheFileIsKept) {
  const std::string before =
      "; my organiser\r\n"
      "[i/o]\r\n"
      "comport = 3\r\n"
      "Device=/dev/ttyUSB0\r\n"
      "\r\n"
      "[Other]\r\n"
      "x=y\r\n";
  WriteSettingsFile(before);
  LoadSettings();
  ASSERT_EQ(Settings.ComPort, 3);
  Settings.ComPort = 2;
  ASSERT_TRUE(SaveSettings());
  EXPECT_EQ(ReadFile(File()),
            "; my organiser\r\n"
            "[i/o]\r\n"
            "comport = 2\r\n"
            "Device=/dev/ttyUSB0\r\n"
            "\r\n"
            "[Other]\r\n"
            "x=y\r\n"
            "\r\n"
            "[Organizer]\r\n"
            "OrganizerModel=5\r\n"
            "PW=\r\n");
}

TEST_F(SettingsFile, SaveReportsFailureWithoutThrowing) {
  // The settings folder cannot be made: a plain file stands in its way.
  WriteFile(root_.path() / "config", "in the way");
  Settings.ComPort = 2;
  EXPECT_FALSE(SaveSettings());
  EXPECT_EQ(ReadFile(root_.path() / "config"), "in the way");
  // The load cannot reach a file either, so it falls back to the default 1 and drops the 2 that
  // was never saved.
  LoadSettings();
  EXPECT_EQ(Settings.ComPort, 1);
}

TEST_F(SettingsFile, TheLastFailureSaysWhatCouldNotBeDoneAndWhy) {
  const std::string path = File().string();
  // Each row prepares the disk or the write fault with make, runs act, and names the action, path
  // and errno that must be recorded.
  const struct {
    const char* what;
    std::function<void()> make;  // the file's (or its folder's) state
    std::function<void()> act;
    SettingsFailure failure;
  } cases[] = {
      {"a folder in the file's place, read",
       [&] { std::filesystem::create_directories(File()); }, [] { LoadSettings(); }, {"read", path, EISDIR}},
      {"a folder in the file's place, written",
       [&] { std::filesystem::create_directories(File()); }, [] { (void)SaveSettings(); }, {"write", path, EISDIR}},
      {"a plain file in the folder's place",
       [&] { WriteFile(root_.path() / "config", "in the way"); }, [] { (void)SaveSettings(); },
       {"write", path, ENOTDIR}},
      {"a full disk", [] { platform::FailProfileWritesAt(platform::ProfileWriteStep::Write); },
       [] { (void)SaveSettings(); }, {"write", path, ENOSPC}},
      {"a read after a failed write that succeeds", [] { platform::FailProfileWritesAt(platform::ProfileWriteStep::Sync); },
       [] {
         (void)SaveSettings();
         // The failed save left no file, and loading a missing file counts as no failure, so the
         // record of the write, EIO, must still stand.
         LoadSettings();
       },
       {"write", path, EIO}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The row before may have left a folder or a plain file in the way; remove_all takes either
    // and accepts a path that does not exist.
    std::filesystem::remove_all(root_.path() / "config");
    c.make();
    c.act();
    platform::FailProfileWritesAt(std::nullopt);
    const SettingsFailure failure = LastSettingsFailure();
    EXPECT_EQ(failure.action, c.failure.action);
    EXPECT_EQ(failure.path, c.failure.path);
    EXPECT_EQ(failure.error, c.failure.error) << std::strerror(failure.error);
  }
  // A save that succeeds clears the record left by the last row, and the load of the deleted file
  // must not set a new one.
  std::filesystem::remove_all(root_.path() / "config");
  ASSERT_TRUE(SaveSettings());
  std::filesystem::remove(File());
  LoadSettings();
  EXPECT_EQ(LastSettingsFailure().action, "") << "the last write succeeded, and a missing file is no failure";
}

// Windows always has the user's application-data folder, and DPAPI in place of a key store.
#if !defined(_WIN32)
TEST_F(SettingsFile, WithoutAHomeNothingIsPutInTheCurrentFolder) {
  ScopedEnv no_config{"TIDELNK_CONFIG_DIR", std::nullopt}, no_keys{"TIDELNK_KEY_DIR", std::nullopt};
  ScopedEnv no_home{"HOME", std::nullopt}, no_xdg_config{"XDG_CONFIG_HOME", std::nullopt},
      no_xdg_data{"XDG_DATA_HOME", std::nullopt};
  // The variables are not the only source of a home folder, so this lookup has to answer null as
  // well.
  platform::SetPasswordHomeLookupForTesting([]() -> const char* { return nullptr; });
  const auto cwd = std::filesystem::current_path();
  // Moves into the empty temporary folder, where anything written by a relative path would show up
  // in the is_empty check.
  std::filesystem::current_path(root_.path());
  Settings.ComPort = 3;
  EXPECT_FALSE(RememberPassword("secret")) << "no key store to seal it with";
  const bool saved = SaveSettings();
  LoadSettings();
  // The current folder and the lookup belong to the whole process, so both are put back before the
  // results are checked.
  std::filesystem::current_path(cwd);
  platform::SetPasswordHomeLookupForTesting(nullptr);
  EXPECT_FALSE(saved) << "there is nowhere to keep them";
  EXPECT_EQ(Settings.ComPort, 1) << "defaults, as for a missing file";
  EXPECT_TRUE(std::filesystem::is_empty(root_.path())) << "nothing was written into the current folder";
}
#endif

TEST_F(SettingsFile, DevicesAreReadForEachPortNumber) {
  WriteSettingsFile("[Devices]\nCOM1=/dev/serial/by-id/usb-adaptor\ncom3 = /dev/ttyUSB1\nCOM10=/dev/never\n");
  // The stale COM2 entry must vanish, which shows that a load replaces the map instead of adding
  // to it. COM10 in the file is not taken up, while "com3" is found despite its case and spaces.
  Settings.Devices = {{2, "/dev/stale"}};
  LoadSettings();
  EXPECT_EQ(Settings.Devices,
            (std::map<int, std::string>{{1, "/dev/serial/by-id/usb-adaptor"}, {3, "/dev/ttyUSB1"}}));
}

#if !defined(_WIN32)
TEST_F(SettingsFile, UnusableKeyStoreWritesAnEmptyPassword) {
  // Keys in the settings folder are refused: the password is neither sealed nor kept or
  // written in clear, the other settings are still written, and the call says it failed.
  ScopedEnv keys("TIDELNK_KEY_DIR", (root_.path() / "config").string());
  Settings.ComPort = 3;
  EXPECT_FALSE(RememberPassword("secret12"));
  EXPECT_EQ(Remembered(), "");
  EXPECT_FALSE(SaveSettings());
  // The model is 0, the value in a fresh Settings; the default 5 comes only from a load, and none
  // ran here.
  EXPECT_EQ(ReadFile(File()), "[I/O]\nComPort=3\n\n[Organizer]\nOrganizerModel=0\nPW=\n");
  EXPECT_EQ(LastSettingsFailure().action, "seal the password for");
}
#endif

TEST_F(SettingsFile, ASaveOfWhatTheFileHoldsWritesNothingAndCannotFail) {
  Settings.ComPort = 3;
  Settings.OrganizerModel = 1;
  Remember("tulip7");
  ASSERT_TRUE(SaveSettings());
  const std::string before = ReadFile(File());
  LoadSettings();
  // Every write fails from here on, as on a read-only file system.
  platform::FailProfileWritesAt(platform::ProfileWriteStep::CreateTemporary);
  const bool unchanged = SaveSettings();
  // Copied now because the next save replaces the record.
  const SettingsFailure after_unchanged = LastSettingsFailure();
  Settings.OrganizerModel = 0;
  const bool changed = SaveSettings();
  platform::FailProfileWritesAt(std::nullopt);
  EXPECT_TRUE(unchanged);
  EXPECT_EQ(after_unchanged.action, "");
  EXPECT_FALSE(changed) << "a change is written, and its failure told";
  EXPECT_EQ(LastSettingsFailure().action, "write");
  EXPECT_EQ(ReadFile(File()), before);
}

TEST_F(SettingsFile, AFailedWriteKeepsTheOldFile) {
  Settings.ComPort = 4;
  ASSERT_TRUE(SaveSettings());
  const std::string before = ReadFile(File());
  // The fault strikes at the sync, yet the file must still read ComPort=4 in full, so the new text
  // may not take the old one's place before that step has succeeded.
  platform::FailProfileWritesAt(platform::ProfileWriteStep::Sync);
  Settings.ComPort = 2;
  const bool saved = SaveSettings();
  platform::FailProfileWritesAt(std::nullopt);
  EXPECT_FALSE(saved);
  EXPECT_EQ(ReadFile(File()), before);
}

}  // namespace
}  // namespace tidelnk
