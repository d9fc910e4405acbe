/*
 * Owns a temporary file by its path alone: Create makes and closes it, moves hand the path on, and
 * Remove unlinks it for whichever object still holds one.
 */
#include "platform/scratch_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "platform/file.h"
#include "platform/paths.h"

namespace tidelnk::platform {

std::optional<ScratchFile> ScratchFile::Create() {
  std::string name = (TempDir() / "SLXXXXXX").string();
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  ::close(fd);
  // Removed after use: its writes need not reach the device.
  MarkScratchFile(name);
  return ScratchFile(std::move(name));
}

// A plain move could leave the old path in `other`, whose destructor would then unlink this file.
ScratchFile::ScratchFile(ScratchFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}

ScratchFile& ScratchFile::operator=(ScratchFile&& other) noexcept {
  // Self-assignment would otherwise delete the file still in use.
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
  path_.clear();
}

}  // namespace tidelnk::platform
