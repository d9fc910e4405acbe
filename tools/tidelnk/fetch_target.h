// A file fetched from the organiser is written under a temporary name beside
// its destination and renamed over it only when it is whole, so that a failed
// or cancelled fetch never destroys an earlier file of that name.
#pragma once

#include <filesystem>
#include <string>

namespace tidelnk::cli {

class FetchTarget {
 public:
  // Makes the temporary file (".NAME.tidelnk-XXXXXX" in the destination's folder).
  // Throws CommandFailure (local file) when the destination is a folder or no file can be
  // made there.
  explicit FetchTarget(std::filesystem::path destination);
  // Removes the temporary file unless Commit() took it.
  ~FetchTarget();
  FetchTarget(const FetchTarget&) = delete;
  FetchTarget& operator=(const FetchTarget&) = delete;

  const std::string& path() const { return temporary_; }
  const std::filesystem::path& destination() const { return destination_; }

  // Flushes the temporary file to disk and renames it over the destination.  Throws
  // CommandFailure (local file) when that fails; the temporary file is then removed.
  void Commit();

 private:
  std::filesystem::path destination_;
  std::string temporary_;
  bool committed_ = false;
};

// Writes `bytes` to `destination` through a FetchTarget: whole or not at all.
void WriteWholeFile(const std::filesystem::path& destination, const std::string& bytes);

}  // namespace tidelnk::cli
