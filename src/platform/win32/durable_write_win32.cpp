// Crash-safe writes and the library's folders on Windows: a new file beside the old one,
// flushed, then moved over it with MoveFileExW (replace and write-through).
#include "platform/win32/windows_api.h"

#include <cerrno>
#include <random>
#include <string>

#include "platform/durable_io.h"
#include "platform/win32/win32_text.h"

namespace tidelnk::platform {
namespace {

void SetErrno(DWORD error) { errno = ErrnoOf(error); }

// A name beside `file` that nothing has yet, made by CREATE_NEW so that no other file is
// ever taken over.
HANDLE CreateTemporaryBeside(const std::filesystem::path& file, std::filesystem::path& temporary) {
  static thread_local std::mt19937 random{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = file;
    temporary += L"." + std::to_wstring(random() & 0xFFFFFF) + L".tmp";
    HANDLE handle = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (handle != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_FILE_EXISTS) return handle;
  }
  return INVALID_HANDLE_VALUE;
}

bool WriteWhole(HANDLE handle, const void* data, size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1 << 30));
    if (!::WriteFile(handle, bytes, chunk, &written, nullptr)) return false;
    if (written == 0) {
      ::SetLastError(ERROR_DISK_FULL);
      return false;
    }
    bytes += written;
    size -= written;
  }
  return true;
}

}  // namespace

bool MakePrivateFolders(const std::filesystem::path& dir) {
  if (dir.empty()) return false;
  // Each missing folder takes the permissions of its parent: below the user's profile
  // (%APPDATA%), the user's own.
  std::filesystem::path prefix;
  for (const auto& part : dir.lexically_normal()) {
    if (part.empty()) continue;
    prefix /= part;
    if (!prefix.has_relative_path()) continue;  // the drive and root: there already
    if (::CreateDirectoryW(prefix.c_str(), nullptr)) continue;
    const DWORD error = ::GetLastError();
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_ACCESS_DENIED) {
      SetErrno(error);
      return false;
    }
  }
  const DWORD attributes = ::GetFileAttributesW(dir.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    SetErrno(::GetLastError());
    return false;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return true;
  errno = ENOTDIR;  // something else has the folder's name
  return false;
}

bool WriteFileDurably(const std::filesystem::path& file, const void* data, size_t size, mode_t /*mode*/,
                      Placement placement, DurableWriteFault fault) {
  const auto fails = [fault](DurableWriteStep step) { return fault != nullptr && fault(step); };
  std::filesystem::path temporary;
  if (fails(DurableWriteStep::CreateTemporary)) return false;
  HANDLE handle = CreateTemporaryBeside(file, temporary);
  if (handle == INVALID_HANDLE_VALUE) {
    SetErrno(::GetLastError());
    return false;
  }
  int error = 0;
  const auto note = [&error](bool ok) {
    if (!ok && error == 0) error = ErrnoOf(::GetLastError());
    return ok;
  };
  bool ok = !fails(DurableWriteStep::Write) && note(WriteWhole(handle, data, size));
  ok = ok && !fails(DurableWriteStep::Sync) && note(::FlushFileBuffers(handle) != FALSE);
  const bool closed = note(::CloseHandle(handle) != FALSE) && !fails(DurableWriteStep::Close);
  ok = ok && closed && !fails(DurableWriteStep::PutInPlace);
  if (ok) {
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (placement == Placement::Replace ? MOVEFILE_REPLACE_EXISTING : 0);
    ok = note(::MoveFileExW(temporary.c_str(), file.c_str(), flags) != FALSE);
  }
  if (!ok) {
    if (error == 0) error = errno;  // a fault of the seam has set it
    ::DeleteFileW(temporary.c_str());
    errno = error;
  }
  return ok;
}

}  // namespace tidelnk::platform
