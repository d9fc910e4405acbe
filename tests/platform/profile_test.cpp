/*
 * Checks the profile reader and writer against real files in temporary folders. The tests put
 * exact bytes on disk, make the call, then compare the returned value, the file's bytes, its mode
 * or the folder's listing, so a stray blank, a lost comment or a leftover temporary file shows up.
 * Reads are expected to fall back to the caller's default, while writes either succeed or leave
 * what stood there as it was. The fault tests also make a chosen write step fail through
 * FailProfileWritesAt, a setting that outlives the call and has to be cleared with nullopt before
 * writes work again.
 */
#include "platform/profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "support/temp_folder.h"

namespace tidelnk::platform {
namespace {

using test::ReadFile;
using test::TempFolder;
using test::WriteFile;

// Gives bare names from this folder alone, not from folders below it. The set makes the comparison
// independent of directory order, and files whose names start with a dot are listed too, so a
// hidden temporary would be noticed.
std::set<std::string> Listing(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// The mask drops the file type and keeps the permission, set-id and sticky bits. stat follows
// symbolic links, so a link gives its target's mode. If stat fails, the test is marked failed and
// the zeroed struct yields 0.
mode_t ModeOf(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A file with everything a hand-edited profile may hold: a key before any section,
// comments, blank lines, odd spacing and case, and a section and a key given twice.
constexpr const char* MixedFile =
    "stray=before any section\n"
    "; settings\n"
    "[I/O]\n"
    "  ComPort =  3  \n"
    "comport=9\n"
    "\n"
    "[ Organizer ]\n"
    "Empty=\n"
    "Model=x\n"
    "[organizer]\n"
    "Model=second section\n"
    "Late=only in the second section\n";

// An expected value of "default" means that the lookup must find nothing: the read passes that
// word as its fallback, and MixedFile doesn't contain it.
struct ReadCase {
  const char* section;
  const char* key;
  const char* expected;
};

TEST(ProfileRead, FindsTheFirstMatchWithoutRegardToCase) {
  TempFolder dir;
  const auto file = dir.path() / "T.INI";
  WriteFile(file, MixedFile);
  const ReadCase cases[] = {
      {"I/O", "ComPort", "3"},            // blanks around key and value trimmed
      {"i/o", "COMPORT", "3"},            // case-insensitive; the first of two keys wins
      {"Organizer", "Model", "x"},        // blanks inside the brackets trimmed
      {"ORGANIZER", "Empty", ""},         // a present empty value is not the default
      {"Organizer", "Late", "default"},   // only the first matching section counts
      {"", "stray", "default"},           // keys before any section belong to none
      {"I/O", "Model", "default"},        // a key of another section
      {"Missing", "ComPort", "default"},  // no such section
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetPrivateProfileString(c.section, c.key, "default", file), c.expected) << c.section << "/" << c.key;
  }
}

TEST(ProfileRead, CrLfFilesReadLikeLfFiles) {
  TempFolder dir;
  const auto file = dir.path() / "T.INI";
  WriteFile(file, "[I/O]\r\nComPort=4\r\n[Organizer]\r\nPW=abc\r\n");
  // A carriage return kept at the line end would come out here as "4\r". The integer read below
  // could not reveal that, since it ignores whatever follows the digits.
  EXPECT_EQ(GetPrivateProfileString("I/O", "ComPort", "", file), "4");
  EXPECT_EQ(GetPrivateProfileString("Organizer", "PW", "", file), "abc");
  EXPECT_EQ(GetPrivateProfileInt("I/O", "ComPort", 1, file), 4);
}

TEST(ProfileRead, MissingOrUnreadableFileGivesDefaults) {
  TempFolder dir;
  EXPECT_EQ(GetPrivateProfileString("I/O", "ComPort", "d", dir.path() / "none.ini"), "d");
  EXPECT_EQ(GetPrivateProfileInt("I/O", "ComPort", 7, dir.path() / "none.ini"), 7);
  // A folder can exist and even be opened, yet holds no profile text, so it must count as
  // unreadable and give the default.
  EXPECT_EQ(GetPrivateProfileInt("I/O", "ComPort", 7, dir.path()), 7);  // a folder, not a file
  // A FIFO without a writer in the file's place: the defaults at once, and never replaced.
  const auto fifo = dir.path() / "fifo.ini";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(GetPrivateProfileInt("I/O", "ComPort", 8, fifo), 8);
  EXPECT_FALSE(WritePrivateProfileString("I/O", "ComPort", "2", fifo));
  struct stat st {};
  ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
  // A writer that renamed a finished temporary over the path would leave a regular file here, so
  // the type is checked as well as the refusal.
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// Blanks before the number don't count, one minus sign is accepted, and digits are taken up to the
// first other character. A value without leading digits gives 0, not the default, and so does
// "+5". Large numbers wrap at 32 bits: 4294967297 is 2^32 + 1 and reads as 1, while 65538 comes
// back whole, so nothing is cut to 16 bits.
TEST(ProfileRead, IntegerRule) {
  TempFolder dir;
  const auto file = dir.path() / "T.INI";
  const std::pair<const char*, int32_t> cases[] = {
      {"-1", -1},   {"  42abc", 42}, {"abc", 0},         {"", 0},           {"-", 0},
      {"007", 7},   {"12 34", 12},   {"65538", 65538},   {"-32768", -32768}, {"4294967297", 1},
      {"+5", 0},    {"1-2", 1},
  };
  for (const auto& [text, expected] : cases) {
    WriteFile(file, std::string("[S]\nk=") + text + "\n");
    EXPECT_EQ(GetPrivateProfileInt("S", "k", 99, file), expected) << '"' << text << '"';
  }
  // The default is for a key that is absent. The file still holds k from the last case, so the
  // section is found and only the key is missing. A negative default comes back unchanged.
  EXPECT_EQ(GetPrivateProfileInt("S", "other", 99, file), 99);
  EXPECT_EQ(GetPrivateProfileInt("S", "other", -5, file), -5);
}

// The before and after fields are whole file contents, compared byte for byte.
struct WriteCase {
  const char* name;
  const char* before;  // nullptr: no file
  const char* section;
  const char* key;
  const char* value;
  const char* after;
};

TEST(ProfileWrite, PlacesValuesAndKeepsEverythingElse) {
  // A replacement keeps the line up to where the old value began and drops the blanks after it: "
  // COMPORT =  3  " becomes "  COMPORT =  12". A new section gets one blank line before it, so
  // "[A]\na=1" first has its last line ended, while a file that already ends in a blank line gets
  // no second one.
  const WriteCase cases[] = {
      {"new file", nullptr, "I/O", "ComPort", "1", "[I/O]\nComPort=1\n"},
      {"replace in place, spelling and spacing kept", "; c\n[io]\n  COMPORT =  3  \nx=y\n", "IO", "comport", "12",
       "; c\n[io]\n  COMPORT =  12\nx=y\n"},
      {"first of two keys replaced", "[S]\nk=1\nk=2\n", "S", "K", "3", "[S]\nk=3\nk=2\n"},
      {"new key after the section's last key, before blanks and comments",
       "[A]\na=1\n; about B\n\n[B]\nb=2\n", "a", "new", "v", "[A]\na=1\nnew=v\n; about B\n\n[B]\nb=2\n"},
      {"new key under a header with no keys", "[A]\n; only a comment\n[B]\n", "A", "k", "v",
       "[A]\nk=v\n; only a comment\n[B]\n"},
      {"new key under a last line without line end", "[A]", "A", "k", "v", "[A]\nk=v\n"},
      {"new key into the first of two sections", "[A]\na=1\n[a]\nk=old\n", "A", "k", "v",
       "[A]\na=1\nk=v\n[a]\nk=old\n"},
      {"new section at the end, set off by a blank line", "[A]\na=1", "B", "b", "2", "[A]\na=1\n\n[B]\nb=2\n"},
      {"new section after a trailing blank line", "[A]\na=1\n\n", "B", "b", "", "[A]\na=1\n\n[B]\nb=\n"},
      {"CR LF kept for new lines", "[A]\r\na=1\r\n", "A", "b", "2", "[A]\r\na=1\r\nb=2\r\n"},
      {"CR LF kept for a new section", "[A]\r\na=1\r\n", "B", "b", "2", "[A]\r\na=1\r\n\r\n[B]\r\nb=2\r\n"},
      {"empty value written", "[A]\na=1\n", "A", "a", "", "[A]\na=\n"},
      {"blanks around names ignored", "[A]\na=1\n", " A ", " a\t", "2", "[A]\na=2\n"},
  };
  for (const auto& c : cases) {
    TempFolder dir;
    const auto file = dir.path() / "T.INI";
    if (c.before != nullptr) WriteFile(file, c.before);
    ASSERT_TRUE(WritePrivateProfileString(c.section, c.key, c.value, file)) << c.name;
    EXPECT_EQ(ReadFile(file), c.after) << c.name;
    // Reading back with the same section and key shows that reader and writer agree on matching,
    // including for names given with blanks around them.
    EXPECT_EQ(GetPrivateProfileString(c.section, c.key, "default", file), c.value) << c.name;
    EXPECT_EQ(Listing(dir.path()), std::set<std::string>{"T.INI"}) << c.name;
  }
}

TEST(ProfileWrite, RefusesWhatTheFileCannotHold) {
  TempFolder dir;
  const auto file = dir.path() / "T.INI";
  const std::string before = "[A]\na=1\n";
  WriteFile(file, before);
  // The explicit length is needed: built from the pointer alone, the view would stop at the NUL
  // and hold just "a", a value that may be written.
  const std::string_view nul("a\0b", 3);
  // Each entry would read back as something else. A line break in a value starts a new line, "]"
  // closes the header early, "=" ends the key early, and a key starting with ";" or "[" turns into
  // a comment or a header. Names that are empty or all blanks have nothing left to match.
  const std::tuple<std::string_view, std::string_view, std::string_view> cases[] = {
      {"", "k", "v"},   {"A", "", "v"},      {"A", "k", "two\nlines"}, {"A", "k", "cr\r"},
      {"A]", "k", "v"}, {"A", "k=x", "v"},   {"A", ";k", "v"},         {"A", "[k", "v"},
      {"A\n", "k", "v"}, {"A", "k", nul},    {"  ", "k", "v"},
  };
  for (const auto& [section, key, value] : cases) {
    EXPECT_FALSE(WritePrivateProfileString(section, key, value, file)) << section << "/" << key;
  }
  EXPECT_EQ(ReadFile(file), before);
}

TEST(ProfileWrite, MakesMissingFoldersPrivateAndKeepsAFilesMode) {
  TempFolder dir;
  const auto file = dir.path() / "a" / "b" / "T.INI";
  ASSERT_TRUE(WritePrivateProfileString("S", "k", "v", file));
  EXPECT_EQ(ModeOf(dir.path() / "a"), 0700u);
  EXPECT_EQ(ModeOf(dir.path() / "a" / "b"), 0700u);
  EXPECT_EQ(ModeOf(file), 0600u);

  // 0644 differs from the 0600 that a new file gets, so a rewrite that failed to carry the old
  // mode over would be caught.
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  ASSERT_TRUE(WritePrivateProfileString("S", "k", "w", file));
  EXPECT_EQ(ModeOf(file), 0644u);
  EXPECT_EQ(ReadFile(file), "[S]\nk=w\n");
}

TEST(ProfileWrite, WritesThroughASymbolicLink) {
  TempFolder dir;
  const auto real = dir.path() / "real.ini";
  const auto link = dir.path() / "T.INI";
  WriteFile(real, "[S]\nk=1\n");
  std::filesystem::create_symlink(real, link);
  // Replacing the path itself would turn the link into a regular file and leave real.ini at k=1,
  // so both are checked.
  ASSERT_TRUE(WritePrivateProfileString("S", "k", "2", link));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(ReadFile(real), "[S]\nk=2\n");
}

class ProfileFault : public ::testing::Test {
 protected:
  // Runs even when a test stops early. Tests here may end with a step still set, and without this
  // reset the writes of later tests would fail too.
  void TearDown() override { FailProfileWritesAt(std::nullopt); }
};

TEST_F(ProfileFault, AFailedStepLeavesTheOldFileAndNoTemporary) {
  const ProfileWriteStep steps[] = {ProfileWriteStep::CreateFolder, ProfileWriteStep::CreateTemporary,
                                    ProfileWriteStep::Write,        ProfileWriteStep::Sync,
                                    ProfileWriteStep::Close,        ProfileWriteStep::Rename};
  for (ProfileWriteStep step : steps) {
    // A new folder for each step, so a temporary left by one step can't be blamed on the next.
    TempFolder dir;
    const auto file = dir.path() / "T.INI";
    const std::string before = "; keep me\r\n[S]\r\nk=old\r\n";
    WriteFile(file, before);
    FailProfileWritesAt(step);
    int error = 0;
    EXPECT_FALSE(WritePrivateProfileString("S", "k", "new", file, &error)) << static_cast<int>(step);
    EXPECT_NE(error, 0) << "the step's error comes out: " << static_cast<int>(step);
    // The same fault on the path that adds a section, this time without asking for the error,
    // which is optional.
    EXPECT_FALSE(WritePrivateProfileString("T", "k", "new", file)) << static_cast<int>(step);
    EXPECT_EQ(ReadFile(file), before) << static_cast<int>(step);
    EXPECT_EQ(Listing(dir.path()), std::set<std::string>{"T.INI"}) << static_cast<int>(step);

    FailProfileWritesAt(std::nullopt);
    // With the fault cleared, the same write must work: a failed attempt leaves nothing behind
    // that blocks the next one.
    EXPECT_TRUE(WritePrivateProfileString("S", "k", "new", file));
    EXPECT_EQ(GetPrivateProfileString("S", "k", "", file), "new");
  }
}

// Every write below would fail: only one that changes nothing can succeed.
TEST_F(ProfileFault, AWriteThatChangesNothingTouchesNoFile) {
  TempFolder dir;
  const auto file = dir.path() / "T.INI";
  const std::string before = "[S]\r\nKey = v\r\n[Other]\r\nk=1\r\n";
  WriteFile(file, before);
  FailProfileWritesAt(ProfileWriteStep::CreateTemporary);
  const struct {
    const char* section;
    const char* key;
    const char* value;
    bool written;
  } cases[] = {
      {"S", "Key", "v", true},    // the value it holds
      {"s", "KEY", "v", true},    // names match without regard to case
      {"S", "Key", "w", false},   // another value
      {"S", "New", "v", false},   // a key it lacks
      {"New", "k", "1", false},   // a section it lacks
  };
  for (const auto& c : cases) {
    // Starts at -1, so a successful call has to store 0 itself to pass the check below.
    int error = -1;
    EXPECT_EQ(WritePrivateProfileString(c.section, c.key, c.value, file, &error), c.written)
        << c.section << "/" << c.key << "=" << c.value;
    EXPECT_EQ(error == 0, c.written) << c.section << "/" << c.key << "=" << c.value;
  }
  // The value can't already be held by a file that doesn't exist, so this write needs a temporary
  // and fails.
  EXPECT_FALSE(WritePrivateProfileString("S", "Key", "v", dir.path() / "NEW.INI")) << "a file not there yet";
  EXPECT_EQ(ReadFile(file), before);
}

TEST_F(ProfileFault, AFailedFirstWriteLeavesNoFile) {
  TempFolder dir;
  const auto file = dir.path() / "T.INI";
  FailProfileWritesAt(ProfileWriteStep::Write);
  EXPECT_FALSE(WritePrivateProfileString("S", "k", "v", file));
  // With no old file to keep, the folder must be empty: neither T.INI nor a partly written
  // temporary may remain.
  EXPECT_TRUE(Listing(dir.path()).empty());
}

// What stands in the file's way, and the reason that a read and a write give for it.
TEST(ProfileWrite, WhatCannotBeReadOrWrittenIsLeftAsItIsAndSaysWhy) {
  TempFolder dir;
  WriteFile(dir.path() / "plain", "not a folder");
  std::filesystem::create_directory(dir.path() / "folder.ini");
  ASSERT_EQ(::mkfifo((dir.path() / "fifo.ini").c_str(), 0600), 0);
  const struct {
    const char* what;
    std::filesystem::path file;
    int read_error;
    int write_error;
  } cases[] = {
      {"a missing file", dir.path() / "none.ini", 0, 0},
      {"a plain file in the folder's place", dir.path() / "plain" / "T.INI", ENOTDIR, ENOTDIR},
      {"a folder in the file's place", dir.path() / "folder.ini", EISDIR, EISDIR},
      {"a FIFO in the file's place", dir.path() / "fifo.ini", EINVAL, EINVAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The read comes first because the write creates none.ini in the first case, after which the
    // file would no longer be missing.
    EXPECT_EQ(ProfileReadError(c.file), c.read_error);
    int error = -1;
    EXPECT_EQ(WritePrivateProfileString("S", "k", "v", c.file, &error), c.write_error == 0);
    EXPECT_EQ(error, c.write_error) << std::strerror(error);
  }
  EXPECT_EQ(ReadFile(dir.path() / "plain"), "not a folder");
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "folder.ini"));
  int error = 0;
  // The first case above has created none.ini and could write to it, so the refusal here comes
  // from the "=" in the key alone.
  EXPECT_FALSE(WritePrivateProfileString("S", "k=", "v", dir.path() / "none.ini", &error));
  EXPECT_EQ(error, EINVAL) << "a name the file cannot hold";
}

}  // namespace
}  // namespace tidelnk::platform
