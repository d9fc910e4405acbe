/*
 * Builds a file under a temporary name and puts it in place with one rename. The constructor
 * creates the temporary, the caller fills path(), and Commit() flushes and renames it; the
 * destructor removes whatever was not committed. The temporary is also registered for removal on a
 * forced end. That registration has a single slot for the whole process, so targets are to be used
 * one after another.
 */
#include "fetch_target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "interrupt.h"
#include "local_files.h"
#include "tool.h"

namespace tidelnk::cli {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void FailOn(const std::string& what, const fs::path& path, int error) {
  throw CommandFailure(ExitLocalFile, "Cannot " + what + " " + path.string() + ": " + std::strerror(error) +
                                          "; choose another place or free some room.");
}

// Flushes `path` (a file or a folder) to disk; false with errno set when that fails.
bool Sync(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0 || errno == EINVAL;  // some file systems cannot sync folders
  // close may overwrite errno, which the caller reports.
  const int error = errno;
  ::close(fd);
  errno = error;
  return synced;
}

mode_t CurrentUmask() {
  // The mask can only be read by setting it, so it is zero for a moment for the whole process; no
  // other thread should create files meanwhile. A mask of 022 gives the file mode 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

}  // namespace

FetchTarget::FetchTarget(fs::path destination) : destination_(std::move(destination)) {
  std::error_code error;
  if (fs::is_directory(destination_, error)) {
    throw CommandFailure(ExitLocalFile, destination_.string() + " is a folder: give the name of a file to write.");
  }
  // A bare file name has no parent and means the current folder. The temporary must share the
  // destination's folder, as rename cannot cross file systems.
  const fs::path folder = destination_.has_parent_path() ? destination_.parent_path() : fs::path(".");
  std::string pattern = (folder / ("." + destination_.filename().string() + ".tidelnk-XXXXXX")).string();
  // mkstemp writes the chosen name over the X's, so it needs a writable buffer with its own
  // terminator.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) FailOn("create a file in", folder, errno);
  // mkstemp makes the file for its owner alone; the fetched file gets the usual mode.
  (void)::fchmod(fd, 0666 & ~CurrentUmask());
  ::close(fd);
  temporary_ = name.data();
  RemoveOnForcedEnd(temporary_.c_str());
}

FetchTarget::~FetchTarget() {
  if (committed_) return;
  RemoveOnForcedEnd(nullptr);
  (void)::unlink(temporary_.c_str());
}

void FetchTarget::Commit() {
  // Flushed before the rename; otherwise a crash could leave the final name on incomplete data.
  if (!Sync(temporary_, O_RDONLY)) FailOn("write", destination_, errno);
  if (::rename(temporary_.c_str(), destination_.c_str()) != 0) FailOn("write", destination_, errno);
  // Set only after the rename, so that a failure above leaves the temporary to the destructor.
  committed_ = true;
  RemoveOnForcedEnd(nullptr);
  // Syncing the folder makes the rename itself last. A failure is ignored, as the file is already
  // in place.
  const fs::path folder = destination_.has_parent_path() ? destination_.parent_path() : fs::path(".");
  (void)Sync(folder.string(), O_RDONLY | O_DIRECTORY);
}

void WriteWholeFile(const fs::path& destination, const std::string& bytes) {
  FetchTarget target(destination);
  WriteLocalFile(target.path(), bytes);
  target.Commit();
}

}  // namespace tidelnk::cli
