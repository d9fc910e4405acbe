// Where a file that the tool writes goes.  A regular file (new, or one that
// exists) is written under a temporary name beside it and renamed over it only
// when it is whole, so that a failed or cancelled run never destroys an earlier
// file; the file that replaces it is a new file (hard links to the old one keep
// the old bytes) that keeps its mode, owner and group where they may be set.
// The kernel follows the path the user gave, so its protections for links
// apply: a symbolic link is followed, the file beside its target takes the
// target's place and the link stays a link, and a link to nothing is refused.
// Standard output ("-", /dev/stdout), a FIFO or a character device that the
// user names is written into directly: nothing is made beside it and nothing
// renamed over it.  A folder is refused.
//
// A file named from outside (after a file of the organiser or of a backup file)
// goes into a folder opened once for the whole command, and only as a regular
// file: nothing of that name but a regular file is written or replaced, and no
// link of that name is followed.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>

#include "signals.h"

namespace tidelnk::cli {

class Scratch;

// The folder that a command writes files named from outside into: every file of the
// command lands in it, whatever becomes of its path meanwhile.
class OutputFolder {
 public:
  // The folder `given` (-C DIR), made when its last part is missing; empty: the current
  // folder.  Throws CommandFailure (local file) when it is no folder or cannot be made.
  explicit OutputFolder(const std::string& given);
  ~OutputFolder();
  OutputFolder(const OutputFolder&) = delete;
  OutputFolder& operator=(const OutputFolder&) = delete;

  int fd() const { return fd_; }
  // Where it is, with no link in the path.
  const std::string& real_path() const { return real_path_; }
  // `name` in it, for messages: the name alone in the current folder.
  [[nodiscard]] std::string Shown(const std::string& name) const;
  // The folder for messages: "this folder", or the folder as given.
  [[nodiscard]] std::string Where() const;

 private:
  std::string given_;
  int fd_ = -1;
  std::string real_path_;
};

class OutputTarget {
 public:
  // A destination that the user named.  Throws CommandFailure (local file) when it is a
  // folder, a link to nothing, cannot be written or no file can be made beside it, and a
  // cancel (128 + the signal) when a signal comes while a FIFO waits for its reader.
  explicit OutputTarget(const std::string& destination);
  // A file named `name` from outside in `folder`: the name must be a plain file name
  // (LocalNameProblem: usage), and what has that name there must be a regular file or
  // nothing (local file).
  OutputTarget(const OutputFolder& folder, const std::string& name);
  // Removes the temporary file unless Commit() took it.
  ~OutputTarget();
  OutputTarget(const OutputTarget&) = delete;
  OutputTarget& operator=(const OutputTarget&) = delete;

  // The destination for messages, as the user gave it.
  const std::string& shown() const { return shown_; }
  // Whether the destination is written into directly (standard output, a FIFO, a device).
  bool direct() const { return direct_fd_ >= 0; }
  // Whether a regular file of that name was there when the destination was opened.
  bool replaces() const { return exists_; }
  // A regular file for the library to write into, until Commit(): the temporary file beside
  // the destination (by its descriptor, so that it is that file whatever becomes of the
  // folder's path), or for a direct destination a scratch file whose bytes Commit() passes on.
  const std::string& path();
  // Writes `count` bytes at the end of what the tool writes itself.  Throws CommandFailure
  // (local file) with the system's reason when that fails.
  void Write(const void* bytes, size_t count);

  // Makes the destination whole: the temporary file flushed to disk and renamed over it, or
  // the scratch file's bytes written into a direct destination.  After a signal nothing is
  // made whole: the temporary file is removed and a cancel (128 + the signal) thrown.
  // Throws CommandFailure (local file) when it fails; the destination is then as it was (a
  // direct one holds what was written).
  void Commit();

 private:
  void Resolve(const std::string& destination);
  void OpenInFolder(const OutputFolder& folder, const std::string& name);
  void OpenFolderOf(const std::string& folder, const std::string& leaf);
  void OpenDirect(int fd);
  void MakeTemporary();
  // The temporary file's name beside the destination, but for its random end.
  [[nodiscard]] std::string TemporaryStem() const;
  // Commit() of a destination that is not written directly: the temporary file takes its place.
  void CommitFile();
  void Abandon();
  void Release();
  [[noreturn]] void Fail(int error) const;

  std::string shown_;
  int folder_fd_ = -1;          // the folder of a regular destination
  std::string folder_;          // its path, with no link in it
  std::string leaf_;            // the destination's name in it
  bool exists_ = false;         // a regular file of that name is there
  struct stat existing_ {};     // and this is its mode, owner and group
  std::string temporary_;       // the temporary file's name in the folder
  std::string by_descriptor_;   // and the path that names it by its descriptor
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
