// The settings file at the library's edge: a port chosen when the file cannot
// be written, why a read or a write failed, and the configuration dialog where
// nobody can see it.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "interface/sim_link_fixture.h"

namespace tidelnk::test {
namespace {

class SettingsExports : public SimLinkTest {
 protected:
  std::filesystem::path SettingsFile() { return local("config") / "TIDELNK.INI"; }
  std::string SettingsText() {
    std::ifstream in(SettingsFile());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // IRSETTINGSERROR: its error number and line.
  std::pair<int32_t, std::string> SettingsError() {
    char text[300];
    const int32_t error = IRSETTINGSERROR(text, sizeof text);
    return {error, text};
  }
};

TEST_F(SettingsExports, APortChosenWhenTheFileCannotBeWrittenIsKeptAndNotReportedSaved) {
  // A plain file in the settings folder's place: the settings can be neither read nor written.
  std::filesystem::remove_all(local("config"));
  Write(local("config"), {'x'});
  sim_ = std::make_unique<SimProcess>(TIDELNK_SIM_PATH, root(), std::vector<std::string>{"--unpaced"});
  ::setenv("TIDELNK_COM1", local("no-such-device").c_str(), 1);
  ::setenv("TIDELNK_COM3", sim_->device().c_str(), 1);
  EXPECT_EQ(IRSETPORT(3), 2) << "not saved";
  EXPECT_EQ(IRGETPORT(), 3) << "kept in memory";
  EXPECT_EQ(IRONLINE(), 1) << "and the link is open on it";
  const auto [error, text] = SettingsError();
  EXPECT_EQ(error, ENOTDIR);
  EXPECT_EQ(text, "cannot write " + SettingsFile().string() + ": " + std::strerror(ENOTDIR));
  ::unsetenv("TIDELNK_COM3");
  std::filesystem::remove(local("config"));
  std::filesystem::create_directories(local("config"));
}

TEST_F(SettingsExports, AFileThatCannotBeReadIsReportedAtOpen) {
  std::filesystem::create_directories(SettingsFile());  // a folder in the file's place
  OpenOnSim();
  const auto [error, text] = SettingsError();
  EXPECT_EQ(error, EISDIR);
  EXPECT_EQ(text, "cannot read " + SettingsFile().string() + ": " + std::strerror(EISDIR));
  EXPECT_EQ(IRGETMODEL(), 5) << "the defaults";
  EXPECT_EQ(IRCLOSE(), 1);
  EXPECT_EQ(SettingsError().first, EISDIR) << "nor can it be written";
  std::filesystem::remove(SettingsFile());
  EXPECT_EQ(IROPEN(), 1);
  EXPECT_EQ(SettingsError().second.rfind("cannot write ", 0), 0u) << "read now, but the last write failed";
  EXPECT_EQ(IRCLOSE(), 1);
  EXPECT_EQ(SettingsError(), std::make_pair(int32_t{0}, std::string())) << "read and written once the way is clear";
}

TEST_F(SettingsExports, TheConfigurationDialogWithNoViewClosesAsItsOkDoes) {
  // TIDELNK_UI=none: the dialog reads the file and saves what it read, as Ok does.
  std::ofstream(SettingsFile()) << "[I/O]\nComPort=2\n";
  IRSHOWCONFIG();
  const std::string saved = SettingsText();
  EXPECT_NE(saved.find("ComPort=2"), std::string::npos) << saved;
  EXPECT_NE(saved.find("OrganizerModel=5"), std::string::npos) << saved;
  EXPECT_NE(saved.find("PW="), std::string::npos) << saved;
  EXPECT_EQ(SettingsError().first, 0);
}

}  // namespace
}  // namespace tidelnk::test
