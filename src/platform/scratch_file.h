// Scratch files: a fresh, empty file named "SL" and a few more characters in
// TempDir(), made with mkstemp (GetTempFileName on Windows) so that no other file is
// ever taken over, and removed when the object goes, on every path out of the operation
// that owns it, and at the latest when the process exits (also by a quit message met in
// a wait).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tidelnk::platform {

#if defined(_WIN32)
// A scratch file's path.  Its c_str() is 8-bit text in the process's code page, as the
// calls that take a local path as text expect it (std::filesystem::path's own is wide);
// a folder that the code page cannot spell is given by its short name.
class ScratchPath : public std::filesystem::path {
 public:
  ScratchPath() = default;
  explicit ScratchPath(std::filesystem::path path);
  const char* c_str() const { return text_.c_str(); }

 private:
  std::string text_;
};
#else
using ScratchPath = std::filesystem::path;
#endif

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

  const ScratchPath& path() const { return path_; }

 private:
  explicit ScratchFile(ScratchPath path) : path_(std::move(path)) {}
  void Remove() noexcept;
  ScratchPath path_;  // empty once moved from
};

}  // namespace tidelnk::platform
