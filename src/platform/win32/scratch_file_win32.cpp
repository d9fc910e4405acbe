// Scratch files on Windows: GetTempFileName with the prefix "SL" in GetTempPath's folder.
#include "platform/win32/windows_api.h"

#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "platform/paths.h"
#include "platform/scratch_file.h"
#include "platform/win32/win32_text.h"

namespace tidelnk::platform {
namespace {

// The scratch files alive in this process, removed at exit as well: a quit message met in
// a wait ends the program with exit() from inside the operation that owns them, whose
// destructors never run then.  Never destroyed, so that it outlives every file at exit.
struct LiveFiles {
  std::mutex mutex;
  std::vector<std::wstring> files;
};

LiveFiles& Live() {
  static LiveFiles* const live = new LiveFiles;
  return *live;
}

void RemoveLiveFilesAtExit() {
  LiveFiles& live = Live();
  // Another thread may hold the lock as the program ends: its files then stay.
  std::unique_lock lock(live.mutex, std::try_to_lock);
  if (!lock.owns_lock()) return;
  for (const std::wstring& path : live.files) ::DeleteFileW(path.c_str());
  live.files.clear();
}

void Register(const std::wstring& path) {
  static std::once_flag at_exit;
  std::call_once(at_exit, [] { std::atexit(RemoveLiveFilesAtExit); });
  LiveFiles& live = Live();
  const std::lock_guard lock(live.mutex);
  live.files.push_back(path);
}

void Unregister(const std::wstring& path) {
  LiveFiles& live = Live();
  const std::lock_guard lock(live.mutex);
  std::erase(live.files, path);
}

}  // namespace

ScratchPath::ScratchPath(std::filesystem::path path) : std::filesystem::path(std::move(path)) {
  if (std::optional<std::string> text = CodePageFromWide(native())) {
    text_ = std::move(*text);
    return;
  }
  wchar_t short_name[MAX_PATH + 1];
  const DWORD length = ::GetShortPathNameW(native().c_str(), short_name, MAX_PATH + 1);
  if (length > 0 && length <= MAX_PATH) text_ = CodePageFromWide(std::wstring_view(short_name, length)).value_or("");
}

std::optional<ScratchFile> ScratchFile::Create() {
  wchar_t name[MAX_PATH + 1];
  if (::GetTempFileNameW(TempDir().c_str(), L"SL", 0, name) == 0) return std::nullopt;
  try {
    Register(name);
    ScratchPath path{std::filesystem::path(name)};
    if (*path.c_str() == '\0') {
      // No 8-bit name reaches it: of no use to the calls that take a path as text.
      ::DeleteFileW(name);
      Unregister(name);
      return std::nullopt;
    }
    // Removed after use: its writes need not reach the device.
    MarkScratchFile(path);
    return ScratchFile(std::move(path));
  } catch (...) {
    ::DeleteFileW(name);
    return std::nullopt;
  }
}

ScratchFile::ScratchFile(ScratchFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}

ScratchFile& ScratchFile::operator=(ScratchFile&& other) noexcept {
  if (this != &other) {
    Remove();
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

ScratchFile::~ScratchFile() { Remove(); }

void ScratchFile::Remove() noexcept {
  if (path_.empty()) return;
  UnmarkScratchFile(path_);
  ::DeleteFileW(path_.native().c_str());
  try {
    Unregister(path_.native());
  } catch (...) {
    // Only the path's copy can fail; the entry then stays, and exit deletes a name that is gone.
  }
  path_ = ScratchPath();
}

}  // namespace tidelnk::platform
