// Ordinary files on Windows: opened with CreateFileW and used through a descriptor of the C
// library, so that reads and writes share the platform's whole-read and whole-write helpers.
#include <fcntl.h>
#include <io.h>
#include "platform/win32/windows_api.h"

#include <mutex>
#include <set>
#include <tuple>
#include <utility>

#include "platform/durable_io.h"
#include "platform/file.h"
#include "platform/win32/win32_text.h"

namespace tidelnk::platform {
namespace {

// Scratch files by volume and file index, so that any name of one finds it.
using FileId = std::tuple<DWORD, DWORD, DWORD>;
std::mutex g_scratch_mutex;
std::set<FileId> g_scratch;

std::optional<FileId> IdOfHandle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return std::nullopt;
  return FileId{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

std::optional<FileId> IdOf(const std::filesystem::path& path) {
  HANDLE handle = ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  const std::optional<FileId> id = IdOfHandle(handle);
  ::CloseHandle(handle);
  return id;
}

bool IsScratch(HANDLE handle) {
  const std::optional<FileId> id = IdOfHandle(handle);
  std::lock_guard lock(g_scratch_mutex);
  return id && g_scratch.count(*id) != 0;
}

HANDLE OsHandle(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

}  // namespace

void MarkScratchFile(const std::filesystem::path& path) {
  const auto id = IdOf(path);
  if (!id) return;
  std::lock_guard lock(g_scratch_mutex);
  g_scratch.insert(*id);
}

void UnmarkScratchFile(const std::filesystem::path& path) {
  const auto id = IdOf(path);
  if (!id) return;
  std::lock_guard lock(g_scratch_mutex);
  g_scratch.erase(*id);
}

File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), durable_(std::exchange(other.durable_, true)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::_close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    durable_ = std::exchange(other.durable_, true);
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::_close(fd_);
}

std::optional<File> File::Open(const char* path, Mode mode) {
  if (path == nullptr) return std::nullopt;
  return Open(std::filesystem::path(WideFromCodePage(path)), mode);
}

std::optional<File> File::Open(const std::filesystem::path& path, Mode mode) {
  const bool read = mode == Mode::Read;
  // Others may read the file meanwhile (and, for one that is read, write it), as on Linux.
  HANDLE handle = ::CreateFileW(path.c_str(), read ? GENERIC_READ : GENERIC_WRITE,
                                FILE_SHARE_READ | (read ? FILE_SHARE_WRITE | FILE_SHARE_DELETE : 0), nullptr,
                                read ? OPEN_EXISTING : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;  // a folder fails here too
  // What is read must end: a file on a disk, no device (CON, a pipe); a device such as NUL
  // takes what is written.
  if (read && ::GetFileType(handle) != FILE_TYPE_DISK) {
    ::CloseHandle(handle);
    return std::nullopt;
  }
  const bool durable = !IsScratch(handle);
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY | (read ? _O_RDONLY : _O_WRONLY));
  if (fd < 0) {
    ::CloseHandle(handle);
    return std::nullopt;
  }
  return File(fd, durable);
}

long File::Read(void* buffer, size_t count) { return static_cast<long>(ReadAll(fd_, buffer, count)); }

bool File::Write(const void* buffer, size_t count) { return WriteAll(fd_, buffer, count); }

int64_t File::Size() const { return ::_filelengthi64(fd_); }

bool File::Seek(int64_t offset) { return ::_lseeki64(fd_, offset, SEEK_SET) == offset; }

int64_t File::Position() const { return ::_telli64(fd_); }

bool File::Truncate(int64_t length) { return Seek(length) && ::SetEndOfFile(OsHandle(fd_)); }

bool File::Close() {
  if (fd_ < 0) return true;
  // The flush reports late write errors (a full disk, a vanished drive); a device (NUL)
  // has nothing to flush.
  const HANDLE handle = OsHandle(fd_);
  const bool flushed = !durable_ || ::GetFileType(handle) != FILE_TYPE_DISK || ::FlushFileBuffers(handle);
  const bool closed = ::_close(fd_) == 0;
  fd_ = -1;
  return flushed && closed;
}

}  // namespace tidelnk::platform
