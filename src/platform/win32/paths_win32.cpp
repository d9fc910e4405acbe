// The library's folders on Windows: the settings in the user's application-data folder
// (%APPDATA%) unless TIDELNK_CONFIG_DIR names another, scratch files in GetTempPath's.
#include "platform/win32/windows_api.h"
#include <shlobj.h>

#include <cstdlib>

#include "platform/paths.h"

namespace tidelnk::platform {

std::optional<std::filesystem::path> ConfigDir() {
  if (const wchar_t* own = ::_wgetenv(L"TIDELNK_CONFIG_DIR"); own != nullptr && *own != L'\0') {
    std::filesystem::path dir(own);
    if (dir.is_absolute()) return dir;  // a relative one is passed over, as on Linux
  }
  PWSTR folder = nullptr;
  std::optional<std::filesystem::path> dir;
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &folder))) dir = folder;
  ::CoTaskMemFree(folder);
  return dir;
}

std::optional<std::filesystem::path> SettingsFilePath() {
  if (auto dir = ConfigDir()) return *dir / "TIDELNK.INI";
  return std::nullopt;
}

std::filesystem::path TempDir() {
  wchar_t folder[MAX_PATH + 1];
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, folder);
  if (length == 0 || length > MAX_PATH) return std::filesystem::path(L"C:\\Windows\\Temp");
  return std::filesystem::path(folder);
}

}  // namespace tidelnk::platform
