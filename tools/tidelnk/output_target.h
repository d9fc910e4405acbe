// Where a file that the tool writes goes.  A regular file (new, or one that
// exists) is written under a temporary name beside it and renamed over it only
// when it is whole, so that a failed or cancelled run never destroys an earlier
// file; the file that replaces it keeps its mode, owner and group where they
// may be set.  A symbolic link is followed: the file beside its target takes
// the target's place, and the link stays a link.  Standard output ("-",
// /dev/stdout), a FIFO or a character device is written into directly: nothing
// is made beside it and nothing renamed over it.  A folder is refused.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>

#include "signals.h"

namespace tidelnk::cli {

class Scratch;

class OutputTarget {
 public:
  // A destination that the user named.  Throws CommandFailure (local file) when it is a
  // folder, cannot be written or no file can be made beside it.
  explicit OutputTarget(const std::string& destination);
  // A file named `name` from outside (an image's name in a backup file) in `folder` (the
  // current one for "."): the name must be a plain file name (LocalNameProblem), and a
  // symbolic link of that name is not followed.
  static std::unique_ptr<OutputTarget> InFolder(const std::string& folder, const std::string& name);
  // Removes the temporary file unless Commit() took it.
  ~OutputTarget();
  OutputTarget(const OutputTarget&) = delete;
  OutputTarget& operator=(const OutputTarget&) = delete;

  // The destination for messages, as the user gave it.
  const std::string& shown() const { return shown_; }
  // Whether the destination is written into directly (standard output, a FIFO, a device).
  bool direct() const { return direct_fd_ >= 0; }
  // A regular file for the library to write into: the temporary file beside the
  // destination, or for a direct destination a scratch file whose bytes Commit() passes on.
  const std::string& path();
  // Writes `count` bytes at the end of what the tool writes itself.  Throws CommandFailure
  // (local file) with the system's reason when that fails.
  void Write(const void* bytes, size_t count);

  // Makes the destination whole: the temporary file flushed to disk and renamed over it, or
  // the scratch file's bytes written into a direct destination.  Throws CommandFailure
  // (local file) when that fails; the destination is then as it was (a direct one holds
  // what was written).
  void Commit();

 private:
  OutputTarget() = default;
  void Resolve(const std::string& destination);
  void OpenDirect(int fd);
  void MakeTemporary();
  [[noreturn]] void Fail(int error) const;

  std::string shown_;
  int folder_fd_ = -1;          // the folder of a regular destination
  std::string folder_;          // its absolute path
  std::string leaf_;            // the destination's name in it
  bool exists_ = false;         // a regular file of that name is there
  struct stat existing_ {};     // and this is its mode, owner and group
  std::string temporary_;       // the temporary file's name in the folder
  std::string temporary_path_;  // and its absolute path
  int temporary_fd_ = -1;
  std::unique_ptr<RemovalOnForcedEnd> removal_;
  int direct_fd_ = -1;
  std::unique_ptr<Scratch> scratch_;  // what the library writes for a direct destination
  bool committed_ = false;
};

// What became of `target` when what arrived is not kept: "MEMO.TXT was left as it was."
[[nodiscard]] std::string NotKept(const OutputTarget& target);

// Writes `bytes` to `destination` through an OutputTarget: whole or not at all.
void WriteWholeFile(const std::string& destination, const std::string& bytes);

}  // namespace tidelnk::cli
