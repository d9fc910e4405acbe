// The library's folders from the environment and the password database.
#include "platform/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace tidelnk::platform {
namespace {

PasswordHomeLookup g_password_home = nullptr;  // test-only replacement

// An environment variable, or nothing when it is unset or empty (the XDG rule:
// an empty value counts as unset).
const char* Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0' ? value : nullptr;
}

// `value` when it names an absolute folder; nothing for a missing or relative one.
std::optional<std::filesystem::path> Absolute(const char* value) {
  if (value == nullptr) return std::nullopt;
  std::filesystem::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

std::optional<std::filesystem::path> PasswordHome() {
  if (g_password_home != nullptr) return Absolute(g_password_home());
  const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  return Absolute(found->pw_dir);
}

// The user's home folder: $HOME, else the password database entry.
std::optional<std::filesystem::path> Home() {
  if (auto home = Absolute(Env("HOME"))) return home;
  return PasswordHome();
}

// `own` when set; else the XDG base folder `xdg` plus "tidelnk"; else the home folder
// plus `fallback` and "tidelnk".  Relative values are passed over.
std::optional<std::filesystem::path> BaseDir(const char* own, const char* xdg, const char* fallback) {
  if (auto dir = Absolute(Env(own))) return dir;
  if (auto base = Absolute(Env(xdg))) return *base / "tidelnk";
  if (auto home = Home()) return *home / fallback / "tidelnk";
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> ConfigDir() {
  return BaseDir("TIDELNK_CONFIG_DIR", "XDG_CONFIG_HOME", ".config");
}

std::optional<std::filesystem::path> SettingsFilePath() {
  if (auto dir = ConfigDir()) return *dir / "TIDELNK.INI";
  return std::nullopt;
}

std::optional<std::filesystem::path> KeyDir() { return BaseDir("TIDELNK_KEY_DIR", "XDG_DATA_HOME", ".local/share"); }

std::filesystem::path TempDir() {
  if (const char* dir = Env("TMPDIR")) return dir;
  return "/tmp";
}

void SetPasswordHomeLookupForTesting(PasswordHomeLookup lookup) { g_password_home = lookup; }

}  // namespace tidelnk::platform
