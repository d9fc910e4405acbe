// The profile functions' read of a whole file, over plain system calls.
#include "platform/profile_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/durable_io.h"
#include "platform/retry.h"

namespace tidelnk::platform {

ProfileRead ReadProfileFile(const std::filesystem::path& file, std::string& contents, mode_t& mode, int& error) {
  contents.clear();
  error = 0;
  // Non-blocking, so that a FIFO in the file's place is refused rather than waited on.
  const int fd = RetryInterrupted([&] { return ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); });
  if (fd < 0) {
    if (errno == ENOENT) return ProfileRead::Missing;
    error = errno;
    return ProfileRead::Failed;
  }
  ProfileRead result = ProfileRead::Failed;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error = errno;
  } else if (S_ISDIR(st.st_mode)) {
    error = EISDIR;
  } else if (!S_ISREG(st.st_mode)) {
    error = EINVAL;
  } else if (st.st_size > MaxProfileSize) {
    error = EFBIG;
  } else {
    // Room for the file as it stands: one that grows meanwhile is refused, never cut short.
    contents.resize(static_cast<size_t>(st.st_size));
    if (const std::optional<size_t> size = ReadToEnd(fd, contents.data(), contents.size())) {
      contents.resize(*size);
      mode = st.st_mode & 07777;
      result = ProfileRead::Ok;
    } else {
      error = errno != 0 ? errno : EAGAIN;
    }
  }
  ::close(fd);
  if (result != ProfileRead::Ok) contents.clear();
  return result;
}

}  // namespace tidelnk::platform
