#include "platform/scratch_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "support/temp_folder.h"

namespace tidelnk::platform {
namespace {

using test::ScopedEnv;
using test::TempFolder;

TEST(ScratchFile, FreshEmptyPrivateFilesInTmpdirGoneWithTheirObject) {
  TempFolder folder;
  ScopedEnv tmpdir("TMPDIR", folder.path().string());
  std::set<std::filesystem::path> paths;
  {
    auto first = ScratchFile::Create();
    auto second = ScratchFile::Create();
    ASSERT_TRUE(first && second);
    for (const auto* scratch : {&*first, &*second}) {
      EXPECT_EQ(scratch->path().parent_path(), folder.path());
      EXPECT_EQ(scratch->path().filename().string().rfind("SL", 0), 0u);
      struct stat st {};
      ASSERT_EQ(::stat(scratch->path().c_str(), &st), 0);
      EXPECT_EQ(st.st_size, 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      paths.insert(scratch->path());
    }
    EXPECT_EQ(paths.size(), 2u) << "each gets its own name";
    // A moved-from scratch file removes nothing; the one it moved to removes it once.
    ScratchFile moved = std::move(*first);
    first.reset();
    EXPECT_TRUE(std::filesystem::exists(moved.path()));
    // Whatever is done to the file meanwhile, it goes.
    std::filesystem::resize_file(moved.path(), 5000);
  }
  for (const auto& path : paths) EXPECT_FALSE(std::filesystem::exists(path)) << path;
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

TEST(ScratchFile, ThoseAliveWhenTheProgramExitsGoWithIt) {
  // As a quit message in a wait ends the program: exit() from inside the operation that
  // owns the file, whose destructors never run.  The parent's own file stays.
  TempFolder folder;
  ScopedEnv tmpdir("TMPDIR", folder.path().string());
  const auto parents = ScratchFile::Create();
  ASSERT_TRUE(parents);
  EXPECT_EXIT(
      {
        const auto childs = ScratchFile::Create();  // never destroyed: exit() leaves its scope
        std::exit(childs && std::filesystem::exists(childs->path()) ? 7 : 1);
      },
      ::testing::ExitedWithCode(7), "");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1) << "the child's file is gone";
  EXPECT_TRUE(std::filesystem::exists(parents->path()));
}

TEST(ScratchFile, NoneWhereTmpdirCannotHoldOne) {
  TempFolder folder;
  ScopedEnv tmpdir("TMPDIR", (folder.path() / "missing").string());
  EXPECT_FALSE(ScratchFile::Create().has_value());
}

}  // namespace
}  // namespace tidelnk::platform
