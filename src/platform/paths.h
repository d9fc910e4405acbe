// Where the library keeps its files, read from the environment each time.
#pragma once

#include <filesystem>

namespace tidelnk::platform {

// TIDELNK_CONFIG_DIR, else $XDG_CONFIG_HOME/tidelnk, else ~/.config/tidelnk.
std::filesystem::path ConfigDir();
// ConfigDir() / "TIDELNK.INI".
std::filesystem::path SettingsFilePath();
// TIDELNK_KEY_DIR, else $XDG_DATA_HOME/tidelnk, else ~/.local/share/tidelnk.
std::filesystem::path KeyDir();
// TMPDIR, else /tmp.
std::filesystem::path TempDir();

}  // namespace tidelnk::platform
