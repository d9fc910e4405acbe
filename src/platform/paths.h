// Where the library keeps its files, read from the environment each time.  Only
// absolute folders are given: a relative value of any of the variables below is
// ignored (as the XDG rules say of theirs), and where no absolute folder can be had
// the answer is nullopt, never a folder below the current one.
#pragma once

#include <filesystem>
#include <optional>

namespace tidelnk::platform {

// TIDELNK_CONFIG_DIR, else $XDG_CONFIG_HOME/tidelnk, else ~/.config/tidelnk.
std::optional<std::filesystem::path> ConfigDir();
// ConfigDir() / "TIDELNK.INI".
std::optional<std::filesystem::path> SettingsFilePath();
// TIDELNK_KEY_DIR, else $XDG_DATA_HOME/tidelnk, else ~/.local/share/tidelnk.
std::optional<std::filesystem::path> KeyDir();
// TMPDIR, else /tmp.
std::filesystem::path TempDir();

// The home folder ("~") is $HOME, else the user's entry in the password database.
// Test-only seam: replaces that lookup (null restores it).  The replacement gives the
// entry's folder, or null for a user without one.
using PasswordHomeLookup = const char* (*)();
void SetPasswordHomeLookupForTesting(PasswordHomeLookup lookup);

}  // namespace tidelnk::platform
