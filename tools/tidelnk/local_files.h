// Local files as the subcommands use them: a small file read whole with a
// clear failure, a large one read in pieces, and scratch files and folders in
// $TMPDIR (the tool's own scratch folder) that go away on every path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "backup_reader.h"

namespace tidelnk::cli {

// The bytes of the regular file at `path`.  Throws CommandFailure (local file) with a
// sentence that names the file when it is missing, not a file or cannot be read.
[[nodiscard]] std::string ReadLocalFile(const std::string& path);

// The size of the file at `path`, or 0 when it cannot be told.
[[nodiscard]] uint64_t FileSizeOf(const std::string& path);

// The folder of scratch files: $TMPDIR, else /tmp.
[[nodiscard]] std::string TemporaryFolder();
// What to say when the library can make no scratch file there.
[[nodiscard]] std::string NoScratchFileSentence();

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

// A scratch file being written, from its start.
class ScratchWriter {
 public:
  // Opens `path` (emptied first); throws CommandFailure (local file) when it cannot.
  explicit ScratchWriter(const std::string& path);
  ~ScratchWriter();
  ScratchWriter(const ScratchWriter&) = delete;
  ScratchWriter& operator=(const ScratchWriter&) = delete;

  // Throw CommandFailure (local file) with the system's reason when writing fails.
  void Write(std::span<const uint8_t> bytes);
  void Close();

 private:
  std::string path_;
  int fd_ = -1;
};

// A regular file open for reading in pieces: a backup file is never read whole.
class LocalFile {
 public:
  // Throws CommandFailure (local file) with a sentence that names the file when it is
  // missing, not a file or cannot be opened.
  explicit LocalFile(const std::string& path);
  ~LocalFile();
  LocalFile(const LocalFile&) = delete;
  LocalFile& operator=(const LocalFile&) = delete;

  uint64_t size() const { return size_; }
  // Up to `count` bytes at `offset`; fewer only at the end.  Throws when reading fails.
  size_t ReadAt(uint64_t offset, uint8_t* buffer, size_t count) const;
  // Hands `length` bytes from `offset` to `take`, a piece at a time.  Throws CommandFailure
  // (local file) when reading fails or the file ends before.
  void Pieces(uint64_t offset, uint64_t length, const std::function<void(std::span<const uint8_t>)>& take) const;

 private:
  std::string path_;
  int fd_ = -1;
  uint64_t size_ = 0;
};

// Whether the file `path` can grow by a megabyte now: 0, or the system's reason why not
// (ENOSPC, EFBIG for the file-size limit, EDQUOT, EIO).  The file is left as it was.  An
// empty path asks about a new file in $TMPDIR.
[[nodiscard]] int WhyFileCannotGrow(const std::string& path);

// The walk through the backup file `file`, reading only the images' headers.
[[nodiscard]] BackupScan ScanFile(const LocalFile& file);

}  // namespace tidelnk::cli
