#include "platform/paths.h"

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace tidelnk::platform {
namespace {

using test::ScopedEnv;

struct PathCase {
  const char* name;
  std::optional<std::string> own, xdg, home;
  std::filesystem::path config, key;
};

TEST(Paths, EnvironmentDecidesEachCall) {
  const PathCase cases[] = {
      {"own variables win", "/c", "/x", "/h", "/c", "/c"},
      {"XDG folders next", std::nullopt, "/x", "/h", "/x/tidelnk", "/x/tidelnk"},
      {"empty counts as unset", "", "", "/h", "/h/.config/tidelnk", "/h/.local/share/tidelnk"},
      {"relative XDG folder ignored", std::nullopt, "rel", "/h", "/h/.config/tidelnk", "/h/.local/share/tidelnk"},
  };
  for (const auto& c : cases) {
    ScopedEnv own_config("TIDELNK_CONFIG_DIR", c.own), own_key("TIDELNK_KEY_DIR", c.own);
    ScopedEnv xdg_config("XDG_CONFIG_HOME", c.xdg), xdg_data("XDG_DATA_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(ConfigDir(), c.config) << c.name;
    EXPECT_EQ(SettingsFilePath(), c.config / "TIDELNK.INI") << c.name;
    EXPECT_EQ(KeyDir(), c.key) << c.name;
  }
}

TEST(Paths, TempDir) {
  {
    ScopedEnv tmp("TMPDIR", "/var/tmp/x");
    EXPECT_EQ(TempDir(), "/var/tmp/x");
  }
  ScopedEnv tmp("TMPDIR", std::nullopt);
  EXPECT_EQ(TempDir(), "/tmp");
}

}  // namespace
}  // namespace tidelnk::platform
