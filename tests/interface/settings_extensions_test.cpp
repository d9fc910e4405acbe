// The settings calls for programs without the configuration dialog: the
// device a port opens, and the remembered password, asked about and
// forgotten, against a settings file in a fresh folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "interface/sim_link_fixture.h"
#include "platform/profile.h"
#include "platform/secret_store.h"
#include "settings/settings.h"

namespace tidelnk::test {
namespace {

// Calls the library's settings functions directly, with no organiser started and the link never
// opened. The tests write TIDELNK.INI into the fixture's fresh folder, make their calls, then
// check the return codes and, where the file should change, read it back through the profile
// functions. The file has to be in place before the first call that needs it, because the library
// reads the settings once per process.
class SettingsExtensions : public SimLinkTest {
 protected:
  void SetUp() override {
    SimLinkTest::SetUp();
    // A variable left over from the surrounding environment would win over the file and the
    // default that the tests expect.
    for (int n = 1; n <= 9; ++n) ::unsetenv(("TIDELNK_COM" + std::to_string(n)).c_str());
  }
  void TearDown() override {
    // The tests set these with plain setenv, and the base fixture looks after TIDELNK_COM1 alone,
    // so the rest are cleared here before it restores its own.
    for (int n = 1; n <= 9; ++n) ::unsetenv(("TIDELNK_COM" + std::to_string(n)).c_str());
    SimLinkTest::TearDown();
  }
  std::filesystem::path SettingsFile() const { return local("config") / "TIDELNK.INI"; }
  void WriteSettings(const std::string& text) const { std::ofstream(SettingsFile()) << text; }
  std::string Stored(const char* section, const char* key) const {
    // The default marks a missing key: a test that expects "" wants the key present but empty.
    return platform::GetPrivateProfileString(section, key, "<none>", SettingsFile());
  }
  static std::string DeviceOf(int16_t port) {
    // The start value shows up in the comparison if the call returns 1 without writing a path.
    char text[256] = "untouched";
    EXPECT_EQ(IRGETDEVICE(port, text, sizeof text), 1) << port;
    return text;
  }
};

TEST_F(SettingsExtensions, TheDeviceOfAPortIsTheEnvironmentsThenTheSettingsThenTheDefault) {
  WriteSettings("[Devices]\nCOM2=/dev/serial/by-id/usb-Test-port0\nCOM3=/dev/ttyUSB7\n");
  ::setenv("TIDELNK_COM3", "/dev/ttyACM4", 1);
  EXPECT_EQ(DeviceOf(2), "/dev/serial/by-id/usb-Test-port0") << "read from the file before any open";
  EXPECT_EQ(DeviceOf(3), "/dev/ttyACM4") << "the environment goes first";
  // The default for port n is /dev/ttyS(n-1), so port 4 gives ttyS3 and port 9 gives ttyS8.
  EXPECT_EQ(DeviceOf(4), "/dev/ttyS3");
  EXPECT_EQ(DeviceOf(9), "/dev/ttyS8");

  // The path has 32 characters and the buffer holds 8; the result is an empty string, not the old
  // text.
  char small[8] = "kept";
  EXPECT_EQ(IRGETDEVICE(2, small, sizeof small), 0) << "a path that does not fit is not cut";
  EXPECT_STREQ(small, "");
  // The values just outside 1 to 9 return 3, apart from the 0 of a buffer that is too small.
  for (const int16_t port : {0, 10, -1}) {
    char text[64] = "kept";
    EXPECT_EQ(IRGETDEVICE(port, text, sizeof text), 3) << port;
    EXPECT_STREQ(text, "") << port;
  }
  EXPECT_EQ(IRGETDEVICE(1, nullptr, 64), 3);
}

TEST_F(SettingsExtensions, WhoChoseTheDeviceOfAPortIsTold) {
  WriteSettings("[Devices]\nCOM2=/dev/serial/by-id/usb-Test-port0\nCOM3=/dev/ttyUSB7\nCOM5=\n");
  ::setenv("TIDELNK_COM3", "/dev/ttyACM4", 1);
  ::setenv("TIDELNK_COM4", "", 1);  // empty: as if unset
  // Port 3 is set in both places and the environment wins. Port 5 has an empty entry in the file,
  // which counts as no choice, and a port out of range has source 0.
  const struct {
    int16_t port;
    int16_t source;
  } cases[] = {{2, IR_DEVICE_FROM_SETTINGS}, {3, IR_DEVICE_FROM_ENVIRONMENT}, {4, IR_DEVICE_DEFAULT},
               {5, IR_DEVICE_DEFAULT},       {1, IR_DEVICE_DEFAULT},          {0, 0},
               {10, 0}};
  for (const auto& c : cases) EXPECT_EQ(IRDEVICESOURCE(c.port), c.source) << c.port;
}

// Each test runs in a process of its own under ctest: the library reads the settings once.
TEST_F(SettingsExtensions, ARememberedPasswordIsToldWithoutOpeningTheLink) {
  const auto sealed = platform::SealSecret("tulip7", RememberedPasswordPurpose);
  ASSERT_TRUE(sealed);
  WriteSettings("[Organizer]\nPW=" + *sealed + "\n");
  EXPECT_EQ(IRPASSWORDREMEMBERED(), 1);
}

TEST_F(SettingsExtensions, ForgettingThePasswordEmptiesItAndKeepsTheOtherSettings) {
  const auto sealed = platform::SealSecret("tulip7", RememberedPasswordPurpose);
  ASSERT_TRUE(sealed);
  // OrganizerModel=1 differs from the default of 5, so a save of unread defaults would show.
  WriteSettings("[I/O]\nComPort=3\n[Organizer]\nOrganizerModel=1\nPW=" + *sealed +
                "\n[Devices]\nCOM3=/dev/ttyUSB7\n");
  EXPECT_EQ(IRFORGETPASSWORD(), 1);
  EXPECT_EQ(IRPASSWORDREMEMBERED(), 0);
  EXPECT_EQ(Stored("Organizer", "PW"), "");
  EXPECT_EQ(Stored("I/O", "ComPort"), "3") << "not the start value of a library that read nothing";
  EXPECT_EQ(Stored("Organizer", "OrganizerModel"), "1");
  EXPECT_EQ(Stored("Devices", "COM3"), "/dev/ttyUSB7");
}

TEST_F(SettingsExtensions, APasswordThatDoesNotOpenIsNotRememberedAndIsForgottenAllTheSame) {
  // Sealed for another purpose: this user's key does not open it as the password.
  const auto foreign = platform::SealSecret("tulip7", "another purpose");
  ASSERT_TRUE(foreign);
  WriteSettings("[Organizer]\nOrganizerModel=0\nPW=" + *foreign + "\n");
  // A stored value counts as remembered only if it opens, yet forgetting still empties it.
  EXPECT_EQ(IRPASSWORDREMEMBERED(), 0);
  EXPECT_EQ(IRFORGETPASSWORD(), 1);
  EXPECT_EQ(Stored("Organizer", "PW"), "");
  EXPECT_EQ(Stored("Organizer", "OrganizerModel"), "0");
}

TEST_F(SettingsExtensions, AFileThatCannotBeWrittenIsSaidSo) {
  std::filesystem::create_directories(SettingsFile());  // a folder where the file should be
  // 2 means the change was not saved, as it does for IRSETPORT.
  EXPECT_EQ(IRFORGETPASSWORD(), 2);
  char why[512];
  EXPECT_NE(IRSETTINGSERROR(why, sizeof why), 0);
  EXPECT_NE(std::string(why).find("TIDELNK.INI"), std::string::npos) << why;
}

}  // namespace
}  // namespace tidelnk::test
