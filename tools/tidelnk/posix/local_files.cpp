/*
 * Reads, writes and probes local files with plain system calls, and turns most failures into a
 * CommandFailure whose sentence names the path. Scratch makes an empty file or a folder under a
 * fresh name and removes it at the end of its life; ScratchWriter opens a file by path and fills
 * it, with Write calls followed by one Close. LocalFile instead holds one descriptor open for
 * reads at chosen offsets. WhyFileCannotGrow does not throw but returns an error number.
 */
#include "local_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/retry.h"
#include "tool.h"

namespace tidelnk::cli {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void Fail(const std::string& sentence) { throw CommandFailure(ExitLocalFile, sentence); }

}  // namespace

std::string TemporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

std::string NoScratchFileSentence() {
  return "No scratch file can be made in " + TemporaryFolder() + ": check that $TMPDIR (or /tmp) is writable.";
}

// The result 0 stands for an empty file, a missing one and anything that is not a regular file, so
// a caller cannot tell these apart.
uint64_t FileSizeOf(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? static_cast<uint64_t>(info.st_size) : 0;
}

std::string ReadLocalFile(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; the fstat check then
  // refuses it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) Fail("Cannot read " + path + ": " + std::strerror(errno) + ".");
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    Fail(path + " is not a regular file: give the path of a file.");
  }
  std::string bytes;
  bytes.resize(static_cast<size_t>(info.st_size));
  size_t done = 0;
  for (;;) {
    // A read into no room returns 0 and would pass for the end of the file. With 10 bytes, the
    // first read fills the buffer, it grows to 65546, the next read gives 0, and the final resize
    // trims it to 10.
    if (done == bytes.size()) bytes.resize(bytes.size() + 65536);  // the file may have grown
    const ssize_t n = platform::RetryInterrupted([&] { return ::read(fd, bytes.data() + done, bytes.size() - done); });
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      Fail("Cannot read " + path + ": " + std::strerror(error) + ".");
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
  // mkdtemp and mkstemp write the chosen letters over the X's, so they need a writable copy that
  // ends in a null.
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

ScratchWriter::ScratchWriter(const std::string& path) : path_(path) {
  fd_ = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd_ < 0) Fail("Cannot write " + path + ": " + std::strerror(errno) + ".");
}

ScratchWriter::~ScratchWriter() {
  if (fd_ >= 0) ::close(fd_);
}

void ScratchWriter::Write(std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = platform::RetryInterrupted([&] { return ::write(fd_, bytes.data() + done, bytes.size() - done); });
    // A write that returns 0 sets no errno and would repeat forever, so it is reported as a full
    // disk.
    if (n <= 0) Fail("Cannot write " + path_ + ": " + std::strerror(n < 0 ? errno : ENOSPC) + ".");
    done += static_cast<size_t>(n);
  }
}

void ScratchWriter::Close() {
  const int fd = fd_;
  // Cleared before the close, so that the destructor does not close the same number again when
  // Fail throws. The result of close matters because some file systems report a failed write only
  // there.
  fd_ = -1;
  if (::close(fd) != 0) Fail("Cannot write " + path_ + ": " + std::strerror(errno) + ".");
}

LocalFile::LocalFile(const std::string& path) : path_(path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) Fail("Cannot read " + path_ + ": " + std::strerror(errno) + ".");
  struct stat info {};
  if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd_);
    Fail(path_ + " is not a regular file: give the path of a file.");
  }
  size_ = static_cast<uint64_t>(info.st_size);
}

LocalFile::~LocalFile() { ::close(fd_); }

// Returns less than count only at the end of the file: with 10 bytes, offset 8 and count 4 give 2.
// pread leaves the descriptor's position alone, so calls do not depend on their order.
size_t LocalFile::ReadAt(uint64_t offset, uint8_t* buffer, size_t count) const {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = platform::RetryInterrupted(
        [&] { return ::pread(fd_, buffer + done, count - done, static_cast<off_t>(offset + done)); });
    if (n < 0) Fail("Cannot read " + path_ + ": " + std::strerror(errno) + ".");
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

// Asks for 1 MiB of room past the end of the file, or of a temporary one when path is empty. The
// result 0 means that no obstacle was found, which includes a path that does not exist.
int WhyFileCannotGrow(const std::string& path) {
  constexpr off_t Probe = 1 << 20;
  std::string name = path.empty() ? TemporaryFolder() + "/tidelnk-probe-XXXXXX" : path;
  const int fd = path.empty() ? ::mkostemp(name.data(), O_CLOEXEC) : ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? 0 : errno;
  struct stat info {};
  // posix_fallocate returns its error number and does not set errno, unlike fstat.
  int error = ::fstat(fd, &info) != 0 ? errno : ::posix_fallocate(fd, info.st_size, Probe);
  if (error == EINVAL || error == EOPNOTSUPP) error = 0;  // nothing to learn on such a file system
  (void)!::ftruncate(fd, info.st_size);
  ::close(fd);
  if (path.empty()) (void)::unlink(name.c_str());
  return error;
}

}  // namespace tidelnk::cli
