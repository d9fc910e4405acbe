#include "platform/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace tidelnk::platform {
namespace {

// An environment variable, or nothing when it is unset or empty (the XDG rule:
// an empty value counts as unset).
const char* Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0' ? value : nullptr;
}

// The user's home folder: $HOME, else the password database entry.  Empty when
// neither is known; the folders below then come out relative, which is the best
// that can be done for a user without a home.
std::filesystem::path Home() {
  if (const char* home = Env("HOME")) return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
    return found->pw_dir;
  }
  return {};
}

// `own` when set; else the XDG base folder `xdg` (only when absolute, as the XDG
// rules require) plus "tidelnk"; else the home folder plus `fallback` and "tidelnk".
std::filesystem::path BaseDir(const char* own, const char* xdg, const char* fallback) {
  if (const char* dir = Env(own)) return dir;
  if (const char* base = Env(xdg)) {
    std::filesystem::path path(base);
    if (path.is_absolute()) return path / "tidelnk";
  }
  return Home() / fallback / "tidelnk";
}

}  // namespace

std::filesystem::path ConfigDir() { return BaseDir("TIDELNK_CONFIG_DIR", "XDG_CONFIG_HOME", ".config"); }

std::filesystem::path SettingsFilePath() { return ConfigDir() / "TIDELNK.INI"; }

std::filesystem::path KeyDir() { return BaseDir("TIDELNK_KEY_DIR", "XDG_DATA_HOME", ".local/share"); }

std::filesystem::path TempDir() {
  if (const char* dir = Env("TMPDIR")) return dir;
  return "/tmp";
}

}  // namespace tidelnk::platform
