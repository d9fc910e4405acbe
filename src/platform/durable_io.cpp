// Whole-file reads, crash-safe writes and private folders, over plain system calls.
#include "platform/durable_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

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

bool WriteAll(int fd, const void* data, size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = RetryInterrupted([&] { return ::write(fd, bytes, size); });
    if (written < 0) return false;
    if (written == 0) {  // no progress and no error: treat as a full device
      errno = ENOSPC;
      return false;
    }
    bytes += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

ptrdiff_t ReadAll(int fd, void* data, size_t size) {
  auto* bytes = static_cast<char*>(data);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = RetryInterrupted([&] { return ::read(fd, bytes + done, size - done); });
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ptrdiff_t>(done);
}

std::optional<size_t> ReadToEnd(int fd, void* data, size_t capacity) {
  const ptrdiff_t n = ReadAll(fd, data, capacity);
  if (n < 0) return std::nullopt;
  if (static_cast<size_t>(n) == capacity) {
    char extra;  // a full buffer is only the whole file when nothing follows
    const ptrdiff_t more = ReadAll(fd, &extra, 1);
    if (more != 0) return std::nullopt;
  }
  return static_cast<size_t>(n);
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
