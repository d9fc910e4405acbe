// Destinations on Windows.  A file is written under a temporary name beside it and moved
// over it with MoveFileExW (replace, write-through) only when it is whole.  Standard output
// ("-") and a device (NUL, CON, COM1, \\.\COM12: a name that Windows takes for a device in
// any folder) are written into directly, never replaced.  A file named from outside must
// be a name that Windows keeps as it is (LocalNameProblem), and what has that name in the
// folder must be a regular file or nothing: no link of its name is followed.
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include "local_files.h"
#include "output_target.h"
#include "outside_text.h"
#include "tool.h"
#include "windows_text.h"

namespace tidelnk::cli {
namespace fs = std::filesystem;
namespace {


[[noreturn]] void Refuse(const std::string& sentence) { throw CommandFailure(ExitLocalFile, sentence); }

std::string RandomSuffix() {
  static std::random_device random;
  return std::to_string(random());
}

// What Windows opens as a device rather than a file: \\.\ names, and a device name as the
// last part of any path (C:\x\NUL is NUL).
bool NamesDevice(const std::string& destination) {
  if (destination.starts_with("\\\\.\\")) return true;
  const std::wstring leaf = fs::path(WideOf(destination)).filename().wstring();
  return !leaf.empty() && IsWindowsDeviceName(CodePageOf(leaf));
}

std::string Joined(const std::string& folder, const std::string& leaf) {
  return folder.empty() || folder.back() == '\\' ? folder + leaf : folder + "\\" + leaf;
}

}  // namespace

OutputFolder::OutputFolder(const std::string& given) : given_(given) {
  const std::wstring path = WideOf(given.empty() ? "." : given);
  // As rsync does, the last part of the path is made; the folders above it must be there.
  if (!given.empty() && !::CreateDirectoryW(path.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
    Refuse("Cannot make the folder " + given + ": " + ReasonOf(::GetLastError()) + ".");
  }
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) Refuse("Cannot write into " + Where() + ": " + ReasonOf(::GetLastError()) + ".");
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) Refuse(given + " is not a folder: give a folder with -C.");
  real_path_ = CodePageOf(FullPathOf(path));
}

OutputFolder::~OutputFolder() = default;

std::string OutputFolder::Shown(const std::string& name) const { return given_.empty() ? name : Joined(given_, name); }

void OutputTarget::OpenInFolder(const OutputFolder& folder, const std::string& name) {
  if (const std::string problem = LocalNameProblem(name); !problem.empty()) {
    throw CommandFailure(ExitUsage, "The file cannot be written under its own name: " + problem +
                                        "; give the file to write with -o PATH.");
  }
  folder_ = folder.real_path();
  leaf_ = name;
  const DWORD attributes = ::GetFileAttributesW(WideOf(Joined(folder_, name)).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (const DWORD error = ::GetLastError(); error != ERROR_FILE_NOT_FOUND) Refuse("Cannot write " + shown_ + ": " + ReasonOf(error) + ".");
  } else if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    Refuse(name + " in " + folder.Where() +
           " is a link: a file named after a file of the organiser or a backup file is written only as a regular file, "
           "and no link of its name is followed; give the file to write with -o PATH.");
  } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    Refuse(shown_ + " is a folder: give the file to write with -o PATH.");
  } else {
    exists_ = true;
  }
  MakeTemporary();
}

void OutputTarget::Resolve(const std::string& destination) {
  if (destination == "-") {
    // Standard output is text to the C library, which would write each line end as CR LF.
    const int fd = ::_dup(1);
    if (fd >= 0) (void)::_setmode(fd, _O_BINARY);
    return OpenDirect(fd);
  }
  if (NamesDevice(destination)) {
    HANDLE device = ::CreateFileW(WideOf(destination).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (device == INVALID_HANDLE_VALUE) Refuse("Cannot write " + destination + ": " + ReasonOf(::GetLastError()) + ".");
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(device), _O_WRONLY | _O_BINARY);
    if (fd < 0) ::CloseHandle(device);
    return OpenDirect(fd);
  }
  const std::wstring full = FullPathOf(WideOf(destination));
  const DWORD attributes = ::GetFileAttributesW(full.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    Refuse(destination + " is a folder: give the name of a file to write.");
  }
  exists_ = attributes != INVALID_FILE_ATTRIBUTES;
  const fs::path path(full);
  OpenFolderOf(CodePageOf(path.parent_path().wstring()), CodePageOf(path.filename().wstring()));
  MakeTemporary();
}

void OutputTarget::OpenFolderOf(const std::string& folder, const std::string& leaf) {
  if (leaf.empty() || leaf == "." || leaf == "..") Refuse(shown_ + " is a folder: give the name of a file to write.");
  const DWORD attributes = ::GetFileAttributesW(WideOf(folder).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    Refuse("Cannot create a file in " + folder + ": " + ReasonOf(attributes == INVALID_FILE_ATTRIBUTES ? ::GetLastError() : ERROR_DIRECTORY) +
           "; choose another place or free some room.");
  }
  folder_ = folder;
  leaf_ = leaf;
}

void OutputTarget::MakeTemporary() {
  const std::string stem = TemporaryStem();
  for (int tries = 0;; ++tries) {
    temporary_ = stem + RandomSuffix();
    by_descriptor_ = Joined(folder_, temporary_);
    // The name is registered before the file is made, so that a forced end at any moment
    // after leaves nothing behind.
    auto removal = std::make_unique<RemovalOnForcedEnd>(by_descriptor_.c_str());
    // Made and closed: the library opens it by its path, the tool when it writes itself.
    HANDLE made = ::CreateFileW(WideOf(by_descriptor_).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (made != INVALID_HANDLE_VALUE) {
      ::CloseHandle(made);
      removal_ = std::move(removal);
      return;
    }
    const DWORD error = ::GetLastError();
    temporary_.clear();
    if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) || tries >= 100) {
      Refuse("Cannot create a file in " + folder_ + ": " + ReasonOf(error) + "; choose another place or free some room.");
    }
  }
}

void OutputTarget::Abandon() {
  if (temporary_fd_ >= 0) ::_close(temporary_fd_);
  temporary_fd_ = -1;
  if (!temporary_.empty()) (void)::DeleteFileW(WideOf(by_descriptor_).c_str());
  temporary_.clear();
  removal_.reset();
}

void OutputTarget::Release() {
  if (!committed_) Abandon();
  if (direct_fd_ >= 0) ::_close(direct_fd_);
  direct_fd_ = -1;
}

void OutputTarget::Write(const void* bytes, size_t count) {
  if (!direct() && temporary_fd_ < 0) {
    // What the tool writes itself follows what the library wrote there.
    temporary_fd_ = ::_wopen(WideOf(by_descriptor_).c_str(), _O_WRONLY | _O_APPEND | _O_BINARY | _O_NOINHERIT);
    if (temporary_fd_ < 0) Fail(errno);
  }
  const int fd = direct() ? direct_fd_ : temporary_fd_;
  const auto* from = static_cast<const uint8_t*>(bytes);
  while (count > 0) {
    const unsigned piece = static_cast<unsigned>(std::min<size_t>(count, 1U << 20));
    const int n = ::_write(fd, from, piece);
    if (n <= 0) Fail(n < 0 ? errno : ENOSPC);
    from += n;
    count -= static_cast<size_t>(n);
  }
}

void OutputTarget::CommitFile() {
  if (temporary_fd_ >= 0) {
    const bool flushed = ::_commit(temporary_fd_) == 0;
    const int error = errno;
    const int closed = ::_close(temporary_fd_);
    temporary_fd_ = -1;
    if (!flushed) Fail(error);
    if (closed != 0) Fail(errno);
  }
  // The move replaces the file in one step, and returns once it is on the disk.
  if (!::MoveFileExW(WideOf(by_descriptor_).c_str(), WideOf(Joined(folder_, leaf_)).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    Refuse("Cannot write " + shown_ + ": " + ReasonOf(::GetLastError()) + ".");
  }
  committed_ = true;
  removal_.reset();
}

}  // namespace tidelnk::cli
