#include "settings/settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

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

  std::filesystem::path File() const { return root_.path() / "config" / "TIDELNK.INI"; }
  void WriteSettingsFile(const std::string& contents) {
    std::filesystem::create_directories(File().parent_path());
    WriteFile(File(), contents);
  }
  std::string PwValue() const { return platform::GetPrivateProfileString("Organizer", "PW", "<missing>", File()); }
  static void Remember(const char* password) {
    std::memset(Settings.RememberedPassword, 0, sizeof Settings.RememberedPassword);
    // At most the buffer's capacity, leaving its last byte as the NUL.
    std::memcpy(Settings.RememberedPassword, password, std::min(std::strlen(password), size_t{RememberedPasswordCapacity}));
  }

  TempFolder root_;
  ScopedEnv config_{"TIDELNK_CONFIG_DIR", (root_.path() / "config").string()};
  ScopedEnv keys_{"TIDELNK_KEY_DIR", (root_.path() / "keys").string()};
};

TEST_F(SettingsFile, DefaultsForMissingFileAndMissingKeys) {
  Settings.ComPort = 4;
  Settings.OrganizerModel = 1;
  Remember("old");
  LoadSettings();
  EXPECT_TRUE(Settings.Loaded);
  EXPECT_EQ(Settings.ComPort, 1);
  EXPECT_EQ(Settings.OrganizerModel, 5);
  EXPECT_STREQ(Settings.RememberedPassword, "");
  EXPECT_FALSE(std::filesystem::exists(File()));  // reading creates nothing

  WriteSettingsFile("[I/O]\nComPort=3\n");
  LoadSettings();
  EXPECT_EQ(Settings.ComPort, 3);
  EXPECT_EQ(Settings.OrganizerModel, 5);
  EXPECT_STREQ(Settings.RememberedPassword, "");
}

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
  EXPECT_EQ(ReadFile(File()), "[I/O]\nComPort=2\n\n[Organizer]\nOrganizerModel=1\nPW=\n");
  Settings = SettingsInMemory{};
  LoadSettings();
  EXPECT_EQ(Settings.ComPort, 2);
  EXPECT_EQ(Settings.OrganizerModel, 1);
  EXPECT_STREQ(Settings.RememberedPassword, "");

  Settings.ComPort = 65535;
  Settings.OrganizerModel = -1;
  ASSERT_TRUE(SaveSettings());
  EXPECT_EQ(ReadFile(File()), "[I/O]\nComPort=65535\n\n[Organizer]\nOrganizerModel=-1\nPW=\n");
  LoadSettings();
  EXPECT_EQ(Settings.ComPort, 65535);
  EXPECT_EQ(Settings.OrganizerModel, -1);
}

TEST_F(SettingsFile, PasswordIsStoredOnlySealed) {
  for (const char* password : {"Zaurus#8", "abcdefghijklmnopqr" /* 18, the most there is room for */}) {
    Settings.ComPort = 1;
    Remember(password);
    ASSERT_TRUE(SaveSettings());
    const std::string contents = ReadFile(File());
    EXPECT_EQ(contents.find(password), std::string::npos) << contents;
    EXPECT_EQ(contents.find(std::string(password).substr(0, 4)), std::string::npos) << contents;
    const std::string key = ReadFile(root_.path() / "keys" / "secret.key");
    ASSERT_EQ(key.size(), 32u);
    EXPECT_EQ(contents.find(key.substr(0, 8)), std::string::npos);
    EXPECT_NE(PwValue(), "");

    Settings = SettingsInMemory{};
    LoadSettings();
    EXPECT_STREQ(Settings.RememberedPassword, password);
  }
}

TEST_F(SettingsFile, APasswordThatDoesNotOpenReadsAsNone) {
  Remember("secret12");
  ASSERT_TRUE(SaveSettings());
  const std::string good = PwValue();
  const std::string before = ReadFile(File());

  std::string tampered = good;
  tampered[good.size() / 2] = tampered[good.size() / 2] == 'A' ? 'B' : 'A';
  const auto long_one = platform::SealSecret("abcdefghijklmnopqrs", RememberedPasswordPurpose);  // 19
  const auto with_nul = platform::SealSecret(std::string("abc\0def", 7), RememberedPasswordPurpose);
  const auto other_purpose = platform::SealSecret("secret12", "something else");
  ASSERT_TRUE(long_one && with_nul && other_purpose);
  const std::string cases[] = {tampered, "secret12", "not base64!", *long_one, *with_nul, *other_purpose};
  for (const auto& value : cases) {
    ASSERT_TRUE(platform::WritePrivateProfileString("Organizer", "PW", value, File()));
    Remember("left over from before");
    LoadSettings();
    EXPECT_STREQ(Settings.RememberedPassword, "") << value;
    // The old password is wiped, not only cut off by a NUL.
    for (char c : Settings.RememberedPassword) ASSERT_EQ(c, '\0') << value;
  }

  // Another installation's key: the value stays unreadable.
  WriteFile(File(), before);
  {
    ScopedEnv other_keys("TIDELNK_KEY_DIR", (root_.path() / "other-keys").string());
    LoadSettings();
    EXPECT_STREQ(Settings.RememberedPassword, "");
  }
  LoadSettings();
  EXPECT_STREQ(Settings.RememberedPassword, "secret12");
}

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
  LoadSettings();
  EXPECT_EQ(Settings.ComPort, 1);
}

TEST_F(SettingsFile, WithoutAHomeNothingIsPutInTheCurrentFolder) {
  ScopedEnv no_config{"TIDELNK_CONFIG_DIR", std::nullopt}, no_keys{"TIDELNK_KEY_DIR", std::nullopt};
  ScopedEnv no_home{"HOME", std::nullopt}, no_xdg_config{"XDG_CONFIG_HOME", std::nullopt},
      no_xdg_data{"XDG_DATA_HOME", std::nullopt};
  platform::SetPasswordHomeLookupForTesting([]() -> const char* { return nullptr; });
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(root_.path());
  Settings.ComPort = 3;
  Remember("secret");
  const bool saved = SaveSettings();
  LoadSettings();
  std::filesystem::current_path(cwd);
  platform::SetPasswordHomeLookupForTesting(nullptr);
  EXPECT_FALSE(saved) << "there is nowhere to keep them";
  EXPECT_EQ(Settings.ComPort, 1) << "defaults, as for a missing file";
  EXPECT_TRUE(std::filesystem::is_empty(root_.path())) << "nothing was written into the current folder";
}

TEST_F(SettingsFile, DevicesAreReadForEachPortNumber) {
  WriteSettingsFile("[Devices]\nCOM1=/dev/serial/by-id/usb-adaptor\ncom3 = /dev/ttyUSB1\nCOM10=/dev/never\n");
  Settings.Devices = {{2, "/dev/stale"}};
  LoadSettings();
  EXPECT_EQ(Settings.Devices,
            (std::map<int, std::string>{{1, "/dev/serial/by-id/usb-adaptor"}, {3, "/dev/ttyUSB1"}}));
}

TEST_F(SettingsFile, UnusableKeyStoreWritesAnEmptyPassword) {
  // Keys in the settings folder are refused: the password is neither sealed nor
  // written in clear, the other settings are still written, and the call says it failed.
  ScopedEnv keys("TIDELNK_KEY_DIR", (root_.path() / "config").string());
  Settings.ComPort = 3;
  Remember("secret12");
  EXPECT_FALSE(SaveSettings());
  EXPECT_EQ(ReadFile(File()), "[I/O]\nComPort=3\n\n[Organizer]\nOrganizerModel=0\nPW=\n");
  EXPECT_STREQ(Settings.RememberedPassword, "secret12");  // still remembered in memory
}

TEST_F(SettingsFile, AFailedWriteKeepsTheOldFile) {
  Settings.ComPort = 4;
  ASSERT_TRUE(SaveSettings());
  const std::string before = ReadFile(File());
  platform::FailProfileWritesAt(platform::ProfileWriteStep::Sync);
  Settings.ComPort = 2;
  const bool saved = SaveSettings();
  platform::FailProfileWritesAt(std::nullopt);
  EXPECT_FALSE(saved);
  EXPECT_EQ(ReadFile(File()), before);
}

}  // namespace
}  // namespace tidelnk
