// Scratch files: a fresh, empty file named "SL" and six random characters in
// TempDir(), made with mkstemp so that no other file is ever taken over, and
// removed when the object goes, on every path out of the operation that owns it,
// and at the latest when the process exits (also by a quit message met in a wait).
#pragma once

#include <filesystem>
#include <optional>

namespace tidelnk::platform {

class ScratchFile {
 public:
  // The new file (created empty, mode 0600), or nullopt when TempDir() has no room for one.
  static std::optional<ScratchFile> Create();

  ScratchFile(ScratchFile&& other) noexcept;
  ScratchFile& operator=(ScratchFile&& other) noexcept;
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  // Removes the file (whatever was done to it meanwhile).
  ~ScratchFile();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit ScratchFile(std::filesystem::path path) : path_(std::move(path)) {}
  void Remove() noexcept;
  std::filesystem::path path_;  // empty once moved from
};

}  // namespace tidelnk::platform
