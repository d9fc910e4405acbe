#include "platform/scratch_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "platform/paths.h"

namespace tidelnk::platform {
namespace {

// The scratch files alive in this process, removed at exit as well: a quit message met in
// a wait ends the program with exit() from inside the operation that owns them, whose
// destructors never run then.  Each is kept with the process that made it, so that a
// forked child that exits leaves its parent's files alone.  Never destroyed, so that it
// outlives every file at exit.
struct LiveFiles {
  std::mutex mutex;
  std::vector<std::pair<pid_t, std::string>> files;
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
  const pid_t self = ::getpid();
  for (const auto& [maker, path] : live.files) {
    if (maker == self) ::unlink(path.c_str());
  }
  live.files.clear();
}

void Register(const std::string& path) {
  static std::once_flag at_exit;
  std::call_once(at_exit, [] { std::atexit(RemoveLiveFilesAtExit); });
  LiveFiles& live = Live();
  const std::lock_guard lock(live.mutex);
  live.files.emplace_back(::getpid(), path);
}

void Unregister(const std::string& path) {
  LiveFiles& live = Live();
  const std::lock_guard lock(live.mutex);
  std::erase_if(live.files, [&](const auto& entry) { return entry.second == path; });
}

}  // namespace

std::optional<ScratchFile> ScratchFile::Create() {
  std::string name = (TempDir() / "SLXXXXXX").string();
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  ::close(fd);
  try {
    Register(name);
  } catch (...) {
    ::unlink(name.c_str());
    return std::nullopt;
  }
  // Removed after use: its writes need not reach the device.
  MarkScratchFile(name);
  return ScratchFile(std::move(name));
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
  ::unlink(path_.c_str());
  try {
    Unregister(path_.string());
  } catch (...) {
    // Only the path's copy can fail; the entry then stays, and exit unlinks a name that is gone.
  }
  path_.clear();
}

}  // namespace tidelnk::platform
