// Reading and listing the root folder.
#include "root_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tidelnk::sim {

RootRead ReadRootFile(int root_fd, const std::string& name, uint64_t max_size) {
  RootRead result;
  // O_NOFOLLOW: a symbolic link in the root must not lead outside it; O_NONBLOCK: a FIFO
  // must not hang the organiser (it is refused below as not a regular file).
  const int fd = ::openat(root_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    result.status = RootRead::Status::Missing;
    return result;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    result.status = RootRead::Status::Missing;
    return result;
  }
  if (static_cast<uint64_t>(st.st_size) > max_size) {
    ::close(fd);
    result.status = RootRead::Status::TooLarge;
    return result;
  }
  uint8_t buffer[8192];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) break;
    if (count == 0) {
      result.status = RootRead::Status::Ok;
      break;
    }
    if (result.bytes.size() + static_cast<size_t>(count) > max_size) {  // it grew while being read
      result.status = RootRead::Status::TooLarge;
      break;
    }
    result.bytes.insert(result.bytes.end(), buffer, buffer + count);
  }
  ::close(fd);
  if (result.status != RootRead::Status::Ok) result.bytes.clear();
  return result;
}

std::optional<std::vector<RootEntry>> ListRootFiles(int root_fd) {
  const int fd = ::openat(root_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (dir == nullptr) {
    if (fd >= 0) ::close(fd);
    return std::nullopt;
  }
  std::vector<RootEntry> entries;
  while (const dirent* entry = ::readdir(dir)) {
    struct stat st {};
    if (::fstatat(root_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
      entries.push_back({entry->d_name, static_cast<uint64_t>(st.st_size)});
    }
  }
  ::closedir(dir);
  return entries;
}

}  // namespace tidelnk::sim
