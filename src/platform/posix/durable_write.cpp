// Crash-safe writes and private folders, over plain system calls.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/durable_io.h"
#include "platform/retry.h"

namespace tidelnk::platform {

bool MakePrivateFolders(const std::filesystem::path& dir) {
  if (dir.empty()) return false;
  // Walk down from the root so each missing folder is made with our mode, not the
  // umask's, and an existing non-folder anywhere on the way is a failure.
  std::filesystem::path prefix;
  for (const auto& part : dir.lexically_normal()) {
    if (part.empty()) continue;  // the empty name after a trailing slash
    prefix /= part;
    if (::mkdir(prefix.c_str(), 0700) == 0) continue;
    if (errno != EEXIST) return false;
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) return true;
  errno = ENOTDIR;  // something else has the folder's name
  return false;
}

bool WriteFileDurably(const std::filesystem::path& file, const void* data, size_t size, mode_t mode,
                      Placement placement, DurableWriteFault fault) {
  const auto fails = [fault](DurableWriteStep step) { return fault != nullptr && fault(step); };
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
  std::string temp_name = (folder / ("." + file.filename().string() + ".XXXXXX")).string();
  const int fd = fails(DurableWriteStep::CreateTemporary) ? -1 : ::mkostemp(temp_name.data(), O_CLOEXEC);
  if (fd < 0) return false;

  bool ok = ::fchmod(fd, mode) == 0;
  ok = ok && !fails(DurableWriteStep::Write) && WriteAll(fd, data, size);
  ok = ok && !fails(DurableWriteStep::Sync) && RetryInterrupted([&] { return ::fsync(fd); }) == 0;
  // close can report a delayed write error (NFS); a failed close is a failed write.
  const bool closed = ::close(fd) == 0 && !fails(DurableWriteStep::Close);
  ok = ok && closed && !fails(DurableWriteStep::PutInPlace);
  if (ok) {
    ok = placement == Placement::Replace ? ::rename(temp_name.c_str(), file.c_str()) == 0
                                         : ::link(temp_name.c_str(), file.c_str()) == 0;
  }
  if (!ok || placement == Placement::CreateOnly) {
    const int error = errno;
    ::unlink(temp_name.c_str());  // gone after a rename; a link leaves it behind
    errno = error;
  }
  if (!ok) return false;
  SyncFolder(folder);
  return true;
}

bool SyncFolder(const std::filesystem::path& dir) {
  const int fd = RetryInterrupted([&] { return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return false;
  const bool ok = RetryInterrupted([&] { return ::fsync(fd); }) == 0 || errno == EINVAL || errno == EROFS;
  ::close(fd);
  return ok;
}

}  // namespace tidelnk::platform
