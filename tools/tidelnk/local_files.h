// Local files as the subcommands use them: a whole file read with a clear
// failure, and scratch files and folders in $TMPDIR that go away on every path.
#pragma once

#include <filesystem>
#include <string>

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

}  // namespace tidelnk::cli
