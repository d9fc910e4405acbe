// The store of the Windows platform: 8-bit paths in the process's code page, the settings
// file written whole through MoveFileEx, "SL" scratch files in GetTempPath's folder, and
// secrets sealed with DPAPI.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/file.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/scratch_file.h"
#include "platform/secret_store.h"
#include "platform/secret_text.h"
#include "platform/win32/windows_api.h"
#include "support/temp_folder.h"

namespace tidelnk::test {
namespace {

namespace fs = std::filesystem;
using platform::File;

// Runs the platform's file, settings, scratch file and secret calls against the real system and
// looks at what they leave behind. The tests that make files do so in a TempFolder of their own,
// and ScopedEnv points the calls at it where the folder comes from the environment. InCodePage
// spells an 8-bit name in UTF-16 by the process's code page, so the first test can look for its
// file without relying on the code it tests.
std::wstring InCodePage(const std::string& text) {
  // One UTF-16 unit per byte is the room given; double-byte characters need fewer, so the count
  // that the call returns cuts the string to what was written.
  std::wstring wide(text.size(), L'\0');
  wide.resize(static_cast<size_t>(::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                                        wide.data(), static_cast<int>(wide.size()))));
  return wide;
}

TEST(Win32Files, AnEightBitPathIsTakenInTheProcesssCodePage) {
  TempFolder dir;
  // 80h is the euro sign in the code pages of western Windows, never U+0080; E9h is é.
  for (const std::string& name : {std::string("price\x80.txt"), std::string("caf\xE9.txt")}) {
    const std::string path = dir.path().string() + "\\" + name;
    auto file = File::Open(path.c_str(), File::Mode::CreateTruncate);
    ASSERT_TRUE(file) << name;
    ASSERT_TRUE(file->Write("x", 1));
    ASSERT_TRUE(file->Close());
    // This check settles the decoding: were bytes taken as Latin-1, 80h would name a file with
    // U+0080 and the euro name would not be found. Opening again by the same text would succeed
    // under any consistent decoding.
    EXPECT_TRUE(fs::exists(dir.path() / InCodePage(name))) << "the name the code page spells: " << name;
    EXPECT_TRUE(File::Open(path.c_str(), File::Mode::Read)) << "and opened again by the same text";
  }
}

// The refusal hangs on the mode as well as the kind of file: NUL is turned away for reading and
// accepted for writing.
TEST(Win32Files, OnlyAFileOnADiskIsRead) {
  TempFolder dir;
  EXPECT_FALSE(File::Open("NUL", File::Mode::Read)) << "a device never ends";
  EXPECT_FALSE(File::Open(dir.path(), File::Mode::Read)) << "a folder";
  EXPECT_FALSE(File::Open(dir.path() / "missing", File::Mode::Read));
  auto sink = File::Open("NUL", File::Mode::CreateTruncate);
  ASSERT_TRUE(sink) << "a device takes what is written";
  EXPECT_TRUE(sink->Write("abc", 3));
  EXPECT_TRUE(sink->Close()) << "with nothing to flush";
}

// Gives each test a fresh folder in which the settings file is the only expected entry, so a
// temporary file left by a write shows up in FolderContents.
class Win32Profile : public ::testing::Test {
 protected:
  // Inside the fixture's tests this name hides platform::File.
  fs::path File() const { return dir_.path() / "TIDELNK.INI"; }
  std::vector<std::string> FolderContents() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path())) names.push_back(entry.path().filename().string());
    return names;
  }
  TempFolder dir_;
};

// Section and key are matched without regard to case, "i/o" finding [I/O], while the file keeps
// its own spelling. The comment, the CRLF line ends and the other section must come through
// unchanged.
TEST_F(Win32Profile, AWriteReplacesTheFileWholeAndLeavesNothingBeside) {
  WriteFile(File(), "; mine\r\n[I/O]\r\nComPort=2\r\n[Other]\r\nKeep=1\r\n");
  ASSERT_TRUE(platform::WritePrivateProfileString("i/o", "comport", "7", File()));
  EXPECT_EQ(ReadFile(File()), "; mine\r\n[I/O]\r\nComPort=7\r\n[Other]\r\nKeep=1\r\n");
  EXPECT_EQ(FolderContents(), std::vector<std::string>{"TIDELNK.INI"}) << "no temporary file is left";
  EXPECT_EQ(platform::GetPrivateProfileInt("I/O", "ComPort", 1, File()), 7);
}

// Fails the write at one step after another. At Rename the temporary file is already complete, so
// that round also shows that it is removed when it cannot take the old file's place.
TEST_F(Win32Profile, AWriteThatFailsKeepsTheOldFile) {
  WriteFile(File(), "[I/O]\nComPort=2\n");
  for (const auto step : {platform::ProfileWriteStep::CreateTemporary, platform::ProfileWriteStep::Write,
                          platform::ProfileWriteStep::Sync, platform::ProfileWriteStep::Rename}) {
    platform::FailProfileWritesAt(step);
    // Starts at 0 so that a nonzero value afterwards can only come from the failed call.
    int error = 0;
    EXPECT_FALSE(platform::WritePrivateProfileString("I/O", "ComPort", "9", File(), &error));
    // Cleared at once, so that no later write in this process fails by it.
    platform::FailProfileWritesAt(std::nullopt);
    EXPECT_NE(error, 0);
    EXPECT_EQ(ReadFile(File()), "[I/O]\nComPort=2\n");
    EXPECT_EQ(FolderContents(), std::vector<std::string>{"TIDELNK.INI"});
  }
}

TEST_F(Win32Profile, AFolderInTheFilesPlaceIsReportedAndKept) {
  fs::create_directory(File());
  // The error is an errno value here too, not a Windows error code.
  EXPECT_EQ(platform::ProfileReadError(File()), EISDIR);
  EXPECT_FALSE(platform::WritePrivateProfileString("I/O", "ComPort", "3", File()));
  EXPECT_TRUE(fs::is_directory(File()));
}

TEST(Win32Paths, SettingsAreInTheUsersApplicationDataUnlessNamedElsewhere) {
  {
    // The block ends this override before the next one of the same variable begins.
    ScopedEnv own("TIDELNK_CONFIG_DIR", std::nullopt);
    const auto file = platform::SettingsFilePath();
    ASSERT_TRUE(file);
    wchar_t appdata[MAX_PATH];
    ASSERT_GT(::GetEnvironmentVariableW(L"APPDATA", appdata, MAX_PATH), 0u);
    EXPECT_EQ(file->parent_path(), fs::path(appdata));
    EXPECT_EQ(file->filename(), "TIDELNK.INI");
  }
  ScopedEnv relative("TIDELNK_CONFIG_DIR", "relative\\folder");
  // A relative folder would name another file after each change of the current directory.
  EXPECT_NE(platform::SettingsFilePath()->parent_path(), fs::path("relative\\folder")) << "a relative one is passed over";
}

TEST(Win32ScratchFiles, AreSLFilesInTheTemporaryFolderRemovedWhenTheyGo) {
  TempFolder dir;
  ScopedEnv tmp(ScratchFolderVariable, dir.path().string());
  fs::path first, second;
  {
    auto a = platform::ScratchFile::Create();
    auto b = platform::ScratchFile::Create();
    ASSERT_TRUE(a && b);
    // The paths are kept outside the block, as the objects that own the files are gone when their
    // removal is checked.
    first = a->path();
    second = b->path();
    EXPECT_NE(first, second);
    // Compared as folders on the disk, not as text, since one folder can be spelled in several
    // ways, as with short 8.3 names.
    EXPECT_TRUE(fs::equivalent(first.parent_path(), dir.path()));
    EXPECT_EQ(first.filename().string().rfind("SL", 0), 0u) << first;
    // The text form names the same file, for the calls that take a path as text.
    auto file = File::Open(a->path().c_str(), File::Mode::CreateTruncate);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->Write("scratch", 7));
    ASSERT_TRUE(file->Close());
    EXPECT_EQ(ReadFile(first), "scratch");
  }
  EXPECT_FALSE(fs::exists(first));
  EXPECT_FALSE(fs::exists(second));
  ScopedEnv missing(ScratchFolderVariable, (dir.path() / "missing").string());
  EXPECT_FALSE(platform::ScratchFile::Create()) << "no folder to make one in";
}

TEST(Win32ScratchFiles, AreRemovedWhenTheProgramEndsFromInsideAnOperation) {
  TempFolder dir;
  ScopedEnv tmp(ScratchFolderVariable, dir.path().string());
  // std::exit does not run the destructor of the local kept, so its file has to be removed by
  // something that runs at the program's end. Code 3 also proves that a file was made: without one
  // the child ends with 4 and the test fails.
  EXPECT_EXIT(
      {
        auto kept = platform::ScratchFile::Create();
        std::exit(kept ? 3 : 4);  // as a quit message met in a wait ends the program
      },
      ::testing::ExitedWithCode(3), "");
  // The death test's child runs this test again from its start, in a temporary folder of
  // its own below this one: only scratch files count.
  for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
    if (entry.path().filename().string().rfind("SL", 0) == 0) ADD_FAILURE() << "left behind: " << entry.path();
  }
}

TEST(Win32Secrets, ASecretOpensOnlyForItsOwnPurposeAndForm) {
  const auto sealed = platform::SealSecret("Zaurus#8", "organiser password");
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->find("Zaurus"), std::string::npos);
  EXPECT_EQ(platform::OpenSecret(*sealed, "organiser password"), "Zaurus#8");
  // The length is told without the purpose being given.
  EXPECT_EQ(platform::SealedSecretLength(*sealed), 8u);
  EXPECT_NE(platform::SealSecret("Zaurus#8", "organiser password"), sealed) << "DPAPI salts each sealing";

  platform::SecretText room(18);
  EXPECT_TRUE(platform::OpenSecretInto(*sealed, "organiser password", room));
  EXPECT_EQ(room.view(), "Zaurus#8");
  // Four characters of room for a secret of eight: the call refuses and leaves nothing, where
  // Assign would cut the text.
  platform::SecretText small(4);
  EXPECT_FALSE(platform::OpenSecretInto(*sealed, "organiser password", small)) << "no room: nothing";
  EXPECT_TRUE(small.empty());

  std::string tampered = *sealed;
  // In the ciphertext, near the end (the head of a blob may hold fields that Wine passes over).
  const size_t at = tampered.size() - 8;
  tampered[at] = tampered[at] == 'A' ? 'B' : 'A';
  // Sealed on Linux: Base64 of a nonce, the ciphertext and its tag, which DPAPI cannot open.
  const std::string from_linux = "q83vASNFZ4mrze8BI0VniavN7wEjRWeJq83vASNFZ4mrze8BI0VniavN7wE=";
  const struct {
    const char* what;
    std::string sealed;
    const char* purpose;
  } refused[] = {
      {"another purpose", *sealed, "something else"},
      {"tampered with", tampered, "organiser password"},
      {"sealed elsewhere", from_linux, "organiser password"},
      {"no Base64", "not base64!", "organiser password"},
      {"blanks in it", sealed->substr(0, 8) + " " + sealed->substr(8), "organiser password"},
  };
  // Both forms of opening must refuse each case. The room still holds "Zaurus#8" when the first
  // case begins, so it is found empty only if a refused call clears it.
  for (const auto& c : refused) {
    EXPECT_FALSE(platform::OpenSecret(c.sealed, c.purpose)) << c.what;
    EXPECT_FALSE(platform::OpenSecretInto(c.sealed, c.purpose, room)) << c.what;
    EXPECT_TRUE(room.empty()) << c.what;
  }
}

TEST(Win32Secrets, SecretTextIsWipedWhenCleared) {
  platform::SecretText text(8);
  EXPECT_TRUE(text.empty());
  text.Assign("abcdefghij");
  EXPECT_EQ(text.view(), "abcdefgh") << "cut to its room";
  const char* bytes = text.c_str();
  text.Clear();
  // Nine bytes are the eight characters of room and the terminator. They are read through the
  // pointer taken before Clear, which therefore has to wipe the buffer in place and keep it.
  EXPECT_EQ(std::string(bytes, 9), std::string(9, '\0'));
}

}  // namespace
}  // namespace tidelnk::test
