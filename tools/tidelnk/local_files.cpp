#include "local_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tool.h"

namespace tidelnk::cli {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void Fail(const std::string& sentence) { throw CommandFailure(ExitLocalFile, sentence); }

std::string TemporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

}  // namespace

std::string ReadLocalFile(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) Fail("Cannot read " + path.string() + ": " + std::strerror(errno) + ".");
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    Fail(path.string() + " is not a regular file: give the path of a file.");
  }
  std::string bytes;
  bytes.resize(static_cast<size_t>(info.st_size));
  size_t done = 0;
  for (;;) {
    if (done == bytes.size()) bytes.resize(bytes.size() + 65536);  // the file may have grown
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      Fail("Cannot read " + path.string() + ": " + std::strerror(error) + ".");
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  bytes.resize(done);
  return bytes;
}

Scratch::Scratch(Kind kind, const std::string& stem) {
  const std::string pattern = TemporaryFolder() + "/" + stem + "-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (kind == Kind::Folder) {
    if (::mkdtemp(name.data()) == nullptr) Fail("Cannot make a scratch folder in " + TemporaryFolder() + ": " + std::strerror(errno) + ".");
  } else {
    const int fd = ::mkstemp(name.data());
    if (fd < 0) Fail("Cannot make a scratch file in " + TemporaryFolder() + ": " + std::strerror(errno) + ".");
    ::close(fd);
  }
  path_ = name.data();
}

Scratch::~Scratch() {
  std::error_code error;
  fs::remove_all(path_, error);
}

void WriteLocalFile(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) Fail("Cannot write " + path + ": " + std::strerror(errno) + ".");
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : ENOSPC;
      ::close(fd);
      Fail("Cannot write " + path + ": " + std::strerror(error) + ".");
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) Fail("Cannot write " + path + ": " + std::strerror(errno) + ".");
}

}  // namespace tidelnk::cli
