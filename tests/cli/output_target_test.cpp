// Where the tool's files go, tested on the tool's own code: what the library
// writes lands in the temporary file whatever becomes of the folder's path, and
// a signal before the commit leaves the destination as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "output_target.h"
#include "signals.h"
#include "support/temp_folder.h"
#include "tool.h"

namespace tidelnk::cli {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::ScopedEnv;
using test::TempFolder;
using test::WriteFile;

std::vector<std::string> NamesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  return names;
}

// Writes as the library does: by opening the path it is given.
void WriteByPath(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good()) << path;
}

TEST(OutputTarget, TheLibrarysPathNamesTheTemporaryFileWhenTheFolderMovesAway) {
  const TempFolder folder;
  fs::create_directory(folder.path() / "out");
  WriteFile(folder.path() / "out" / "memo.txt", "the earlier memo");
  OutputTarget target((folder.path() / "out" / "memo.txt").string());
  // The folder is moved and a link to another takes its name, as a swap would do.
  fs::rename(folder.path() / "out", folder.path() / "moved");
  fs::create_directory(folder.path() / "elsewhere");
  fs::create_directory_symlink("elsewhere", folder.path() / "out");
  WriteByPath(target.path(), "the later memo");
  target.Commit();
  EXPECT_EQ(ReadFile(folder.path() / "moved" / "memo.txt"), "the later memo");
  EXPECT_EQ(NamesIn(folder.path() / "moved"), std::vector<std::string>{"memo.txt"});
  EXPECT_TRUE(NamesIn(folder.path() / "elsewhere").empty());
}

// In a process of its own, as the tool is: the signal's handlers stay for the rest of it.
TEST(OutputTarget, ASignalBeforeTheCommitMakesNothingWholeAndIsACancel) {
  const TempFolder folder, scratch;
  const fs::path memo = folder.path() / "memo.txt";
  int pipe_ends[2] = {-1, -1};
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const std::string direct = "/dev/fd/" + std::to_string(pipe_ends[1]);
  for (const std::string& destination : {memo.string(), direct}) {
    SCOPED_TRACE(destination);
    WriteFile(memo, "the earlier memo");
    const ScopedEnv tmpdir("TMPDIR", scratch.path().string());
    EXPECT_EXIT(
        {
          InstallSignalHandlers();
          const RunScope run;
          OutputTarget target(destination);
          WriteByPath(target.path(), "what arrived");
          (void)::raise(SIGINT);
          int code = 0;
          try {
            target.Commit();
          } catch (const CommandFailure& failure) {
            code = failure.code();
          }
          std::_Exit(code == 128 + SIGINT && ReadFile(memo) == "the earlier memo" &&
                             NamesIn(folder.path()) == std::vector<std::string>{"memo.txt"}
                         ? 0
                         : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
  ::close(pipe_ends[1]);
  char byte = 0;
  EXPECT_EQ(::read(pipe_ends[0], &byte, 1), 0) << "nothing was passed on";
  ::close(pipe_ends[0]);
}

}  // namespace
}  // namespace tidelnk::cli
