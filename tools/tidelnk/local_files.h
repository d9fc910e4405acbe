// Local files as the subcommands use them: a whole file read with a clear
// failure, and scratch files and folders in $TMPDIR that go away on every path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "backup_reader.h"

namespace tidelnk::cli {

// The bytes of the regular file at `path`.  Throws CommandFailure (local file) with a
// sentence that names the file when it is missing, not a file or cannot be read.
[[nodiscard]] std::string ReadLocalFile(const std::filesystem::path& path);

// A file or folder made in $TMPDIR (else /tmp), removed with what it holds when this goes.
class Scratch {
 public:
  enum class Kind { File, Folder };
  // Throws CommandFailure (local file) when it cannot be made.
  Scratch(Kind kind, const std::string& stem);
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Writes `bytes` into the existing file `path`; throws CommandFailure (local file) on failure.
void WriteLocalFile(const std::string& path, const std::string& bytes);

// A regular file open for reading in pieces: a backup file is never read whole.
class LocalFile {
 public:
  // Throws CommandFailure (local file) with a sentence that names the file when it is
  // missing, not a file or cannot be opened.
  explicit LocalFile(const std::filesystem::path& path);
  ~LocalFile();
  LocalFile(const LocalFile&) = delete;
  LocalFile& operator=(const LocalFile&) = delete;

  uint64_t size() const { return size_; }
  // Up to `count` bytes at `offset`; fewer only at the end.  Throws when reading fails.
  size_t ReadAt(uint64_t offset, uint8_t* buffer, size_t count) const;
  // Writes `length` bytes from `offset` into the existing file `to` (emptied first).
  // Throws CommandFailure (local file) when reading or writing fails.
  void CopyTo(uint64_t offset, uint64_t length, const std::string& to) const;

 private:
  std::string path_;
  int fd_ = -1;
  uint64_t size_ = 0;
};

// The walk through the backup file `file`, reading only the images' headers.
[[nodiscard]] BackupScan ScanFile(const LocalFile& file);

}  // namespace tidelnk::cli
