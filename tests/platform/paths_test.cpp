/*
 * Checks how the settings and key folders are chosen from environment variables and, failing
 * those, from the password database's home folder, and where temporary files go. A table pairs
 * combinations of these sources with the two folders they must yield. Scoped objects put a row's
 * sources in place before the folders are asked for and withdraw them when the row ends.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace tidelnk::platform {
namespace {

using test::ScopedEnv;

// The password database's home folder, as a test wants it, for the life of the object.
class UsePasswordHome {
 public:
  explicit UsePasswordHome(PasswordHomeLookup lookup) { SetPasswordHomeLookupForTesting(lookup); }
  UsePasswordHome(const UsePasswordHome&) = delete;
  UsePasswordHome& operator=(const UsePasswordHome&) = delete;
  ~UsePasswordHome() { SetPasswordHomeLookupForTesting(nullptr); }
};

const char* PasswordHomePw() { return "/pw"; }
const char* PasswordHomeRelative() { return "pw"; }
const char* NoPasswordHome() { return nullptr; }

// `own` is given to both TIDELNK_ variables and `xdg` to both XDG_ ones. Among the inputs nullopt
// means unset, which is not the same as empty; in `config` and `key` it means that there is no
// folder.
struct PathCase {
  const char* name;
  std::optional<std::string> own, xdg, home;
  PasswordHomeLookup password_home;
  std::optional<std::filesystem::path> config, key;
};

TEST(Paths, EnvironmentDecidesEachCallAndOnlyAbsoluteFoldersCount) {
  // An own folder is used as it stands, while XDG and home folders get a path appended: "/c" stays
  // "/c", but "/x" becomes "/x/tidelnk".
  const PathCase cases[] = {
      {"own variables win", "/c", "/x", "/h", PasswordHomePw, "/c", "/c"},
      {"XDG folders next", std::nullopt, "/x", "/h", PasswordHomePw, "/x/tidelnk", "/x/tidelnk"},
      {"empty counts as unset", "", "", "/h", PasswordHomePw, "/h/.config/tidelnk", "/h/.local/share/tidelnk"},
      {"relative XDG folder ignored", std::nullopt, "rel", "/h", PasswordHomePw, "/h/.config/tidelnk",
       "/h/.local/share/tidelnk"},
      {"relative own folder ignored", "rel", "/x", "/h", PasswordHomePw, "/x/tidelnk", "/x/tidelnk"},
      {"no HOME: the password database", std::nullopt, std::nullopt, std::nullopt, PasswordHomePw,
       "/pw/.config/tidelnk", "/pw/.local/share/tidelnk"},
      {"relative HOME ignored", std::nullopt, std::nullopt, "h", PasswordHomePw, "/pw/.config/tidelnk",
       "/pw/.local/share/tidelnk"},
      {"no home at all", std::nullopt, std::nullopt, std::nullopt, NoPasswordHome, std::nullopt, std::nullopt},
      {"nothing but relative folders", "c", "x", "h", PasswordHomeRelative, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    ScopedEnv own_config("TIDELNK_CONFIG_DIR", c.own), own_key("TIDELNK_KEY_DIR", c.own);
    ScopedEnv xdg_config("XDG_CONFIG_HOME", c.xdg), xdg_data("XDG_DATA_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    UsePasswordHome password_home(c.password_home);
    EXPECT_EQ(ConfigDir(), c.config) << c.name;
    EXPECT_EQ(SettingsFilePath(), c.config ? std::optional(*c.config / "TIDELNK.INI") : std::nullopt) << c.name;
    EXPECT_EQ(KeyDir(), c.key) << c.name;
  }
}

TEST(Paths, TempDir) {
  {
    ScopedEnv tmp("TMPDIR", "/var/tmp/x");
    EXPECT_EQ(TempDir(), "/var/tmp/x");
  }
  // Declared after the block, so that the first override has ended.
  ScopedEnv tmp("TMPDIR", std::nullopt);
  EXPECT_EQ(TempDir(), "/tmp");
}

}  // namespace
}  // namespace tidelnk::platform
