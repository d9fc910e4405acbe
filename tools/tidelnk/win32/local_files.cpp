// Local files on Windows: opened with the W calls (paths are in the process's code page)
// and used through descriptors of the C library; scratch files and folders in the tool's
// scratch folder (GetTempPath's, which RunScope made the tool's own).
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

#include "local_files.h"
#include "tool.h"
#include "windows_text.h"

namespace tidelnk::cli {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void Fail(const std::string& sentence) { throw CommandFailure(ExitLocalFile, sentence); }

// A file on a disk opened for reading: -1 with errno, or with EISDIR for what is no such
// file (a folder, a device such as CON or NUL).
int OpenRegularToRead(const std::string& path) {
  // Sharing everything lets the library or another program open, write or delete the file while
  // this handle is held.
  HANDLE handle = ::CreateFileW(WideOf(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    // Saved at once, because GetFileAttributesW below may replace the last error.
    const DWORD error = ::GetLastError();
    // CreateFileW refuses a folder with "access denied" when opened this way, so the attributes
    // tell a folder from a file that may not be read.
    errno = error == ERROR_ACCESS_DENIED && (::GetFileAttributesW(WideOf(path).c_str()) & FILE_ATTRIBUTE_DIRECTORY) != 0
                ? EISDIR
            : error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ENOENT
            : error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ? EACCES
                                                                                : EIO;
    return -1;
  }
  // A device such as NUL opens without an error, so only the type of the handle gives it away.
  if (::GetFileType(handle) != FILE_TYPE_DISK) {
    ::CloseHandle(handle);
    errno = EISDIR;
    return -1;
  }
  // On success the descriptor owns the handle and _close closes both; only on failure must the
  // handle be closed here.
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
  if (fd < 0) ::CloseHandle(handle);
  return fd;
}

int OpenOrRefuse(const std::string& path) {
  const int fd = OpenRegularToRead(path);
  if (fd >= 0) return fd;
  if (errno == EISDIR) Fail(path + " is not a regular file: give the path of a file.");
  Fail("Cannot read " + path + ": " + std::strerror(errno) + ".");
}

// The number only makes a clash unlikely; creating the name exclusively is what settles it.
std::string RandomSuffix() {
  static std::random_device random;
  return std::to_string(random());
}

}  // namespace

std::string TemporaryFolder() {
  // A TMPDIR that is set but empty counts as not set.
  if (const char* folder = std::getenv("TMPDIR"); folder != nullptr && *folder != '\0') return folder;
  wchar_t folder[MAX_PATH + 1];
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, folder);
  // A length above MAX_PATH is the size the buffer would have needed, so the buffer holds no path
  // then.
  if (length == 0 || length > MAX_PATH) return "C:\\Windows\\Temp";
  std::wstring shown(folder, length);
  if (shown.size() > 3 && shown.back() == L'\\') shown.pop_back();
  return CodePageOf(shown);
}

std::string NoScratchFileSentence() {
  return "No scratch file can be made in " + TemporaryFolder() + ": check that %TEMP% is writable.";
}

// Gives 0 both for an empty file and for one that cannot be looked up, so 0 does not prove that
// the file exists.
uint64_t FileSizeOf(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(WideOf(path).c_str(), GetFileExInfoStandard, &data)) return 0;
  return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::string ReadLocalFile(const std::string& path) {
  const LocalFile file(path);
  std::string bytes(static_cast<size_t>(file.size()), '\0');
  // Cut to what was read, in case the file became shorter after its size was taken.
  bytes.resize(file.ReadAt(0, reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()));
  return bytes;
}

Scratch::Scratch(Kind kind, const std::string& stem) {
  // Only a name already taken leads to another try with a new suffix; any other error fails at
  // once, and so does the 101st clash.
  for (int tries = 0;; ++tries) {
    const std::string path = TemporaryFolder() + "\\" + stem + "-" + RandomSuffix();
    const std::wstring wide = WideOf(path);
    DWORD error = ERROR_SUCCESS;
    if (kind == Kind::Folder) {
      if (!::CreateDirectoryW(wide.c_str(), nullptr)) error = ::GetLastError();
    } else {
      // CREATE_NEW tests for the name and makes the file in one step, so an existing file is never
      // taken over. The handle is closed because users open the file by its path.
      HANDLE made = ::CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (made == INVALID_HANDLE_VALUE) error = ::GetLastError();
      else ::CloseHandle(made);
    }
    if (error == ERROR_SUCCESS) {
      path_ = path;
      return;
    }
    if ((error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) || tries >= 100) {
      Fail(std::string("Cannot make a scratch ") + (kind == Kind::Folder ? "folder" : "file") + " in " +
           TemporaryFolder() + ": " + ReasonOf(error) + ".");
    }
  }
}

Scratch::~Scratch() {
  // With an error_code, remove_all reports a failure here instead of throwing from the destructor;
  // it removes a single file as well as a folder with its contents.
  std::error_code error;
  fs::remove_all(WideOf(path_), error);
}

ScratchWriter::ScratchWriter(const std::string& path) : path_(path) {
  // There is no _O_CREAT, so the file must exist already; what it held is dropped, and child
  // processes do not inherit the descriptor.
  fd_ = ::_wopen(WideOf(path).c_str(), _O_WRONLY | _O_TRUNC | _O_BINARY | _O_NOINHERIT);
  if (fd_ < 0) Fail("Cannot write " + path + ": " + std::strerror(errno) + ".");
}

ScratchWriter::~ScratchWriter() {
  if (fd_ >= 0) ::_close(fd_);
}

void ScratchWriter::Write(std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // _write may take less than it was given, so the loop goes on from what was done. Pieces of at
    // most 1 MiB keep the count within its int result: 2.5 MiB takes at least three calls.
    const unsigned piece = static_cast<unsigned>(std::min<size_t>(bytes.size() - done, 1U << 20));
    const int n = ::_write(fd_, bytes.data() + done, piece);
    // A result of 0 sets no errno, so it is reported as a full disk.
    if (n <= 0) Fail("Cannot write " + path_ + ": " + std::strerror(n < 0 ? errno : ENOSPC) + ".");
    done += static_cast<size_t>(n);
  }
}

void ScratchWriter::Close() {
  const int fd = fd_;
  // Cleared before the close, so that the destructor does not close the descriptor again when Fail
  // throws. Call Close to learn of a late write error, which the destructor ignores.
  fd_ = -1;
  if (::_close(fd) != 0) Fail("Cannot write " + path_ + ": " + std::strerror(errno) + ".");
}

LocalFile::LocalFile(const std::string& path) : path_(path), fd_(OpenOrRefuse(path_)) {
  const int64_t length = ::_filelengthi64(fd_);
  // The destructor does not run when a constructor throws, so the descriptor is closed here by
  // hand.
  if (length < 0) {
    ::_close(fd_);
    Fail("Cannot read " + path_ + ": " + std::strerror(errno) + ".");
  }
  size_ = static_cast<uint64_t>(length);
}

LocalFile::~LocalFile() { ::_close(fd_); }

size_t LocalFile::ReadAt(uint64_t offset, uint8_t* buffer, size_t count) const {
  // A read at an offset leaves no position behind that another read depends on.
  HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd_));
  size_t done = 0;
  while (done < count) {
    OVERLAPPED at{};
    // The offset is passed in two halves of 32 bits: 4294967301 gives Offset 5 and OffsetHigh 1.
    at.Offset = static_cast<DWORD>(offset + done);
    at.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<size_t>(count - done, 1U << 20));
    if (!::ReadFile(handle, buffer + done, want, &got, &at)) {
      const DWORD error = ::GetLastError();
      // A read at an offset past the end fails with this error, which is a normal end here; a
      // result smaller than count means that the file ended.
      if (error == ERROR_HANDLE_EOF) break;
      Fail("Cannot read " + path_ + ": " + ReasonOf(error) + ".");
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

// Gives ENOSPC when less than 1 MiB is free for the caller, and 0 when there is more or when the
// disk cannot be asked.
int WhyFileCannotGrow(const std::string& path) {
  constexpr ULONGLONG Probe = 1 << 20;
  // An empty path stands for the temporary folder, and "\probe" is there only for parent_path to
  // strip. A bare name such as "a.txt" has no parent, and the null pointer below then asks about
  // the current folder's disk.
  const std::wstring folder = fs::path(WideOf(path.empty() ? TemporaryFolder() + "\\probe" : path)).parent_path().wstring();
  ULARGE_INTEGER free{};
  if (!::GetDiskFreeSpaceExW(folder.empty() ? nullptr : folder.c_str(), &free, nullptr, nullptr)) return 0;
  return free.QuadPart < Probe ? ENOSPC : 0;
}

}  // namespace tidelnk::cli
