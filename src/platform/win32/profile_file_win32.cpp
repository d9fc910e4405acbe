// The profile functions' read of a whole file on Windows.
#include "platform/win32/windows_api.h"

#include <cerrno>

#include "platform/profile_file.h"
#include "platform/win32/win32_text.h"

namespace tidelnk::platform {

// Missing leaves `error` at 0, while Failed always sets it. `mode` is written only on Ok, and
// `contents` is empty on any other result.
ProfileRead ReadProfileFile(const std::filesystem::path& file, std::string& contents, mode_t& mode, int& error) {
  contents.clear();
  error = 0;
  // Asked before the open: CreateFileW refuses a folder with a plain access error, which would
  // hide EISDIR.
  const DWORD attributes = ::GetFileAttributesW(file.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    error = EISDIR;
    return ProfileRead::Failed;
  }
  HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD why = ::GetLastError();
    if (why == ERROR_FILE_NOT_FOUND || why == ERROR_PATH_NOT_FOUND) return ProfileRead::Missing;
    error = ErrnoOf(why);
    return ProfileRead::Failed;
  }
  ProfileRead result = ProfileRead::Failed;
  LARGE_INTEGER size{};
  if (::GetFileType(handle) != FILE_TYPE_DISK) {
    error = EINVAL;
  } else if (!::GetFileSizeEx(handle, &size)) {
    error = ErrnoOf(::GetLastError());
  } else if (size.QuadPart > MaxProfileSize) {
    error = EFBIG;
  } else {
    // Room for the file as it stands and one byte more: one that grows meanwhile is refused,
    // never cut short.
    contents.resize(static_cast<size_t>(size.QuadPart) + 1);
    DWORD done = 0;
    bool ok = true;
    // A 10-byte file gets an 11-byte buffer: normally 10 bytes arrive, the next read gives 0 and
    // the loop ends. If the file has grown, the 11th byte arrives too, and done > 10 gives EAGAIN.
    while (ok && done < contents.size()) {
      DWORD got = 0;
      ok = ::ReadFile(handle, contents.data() + done, static_cast<DWORD>(contents.size() - done), &got, nullptr) != FALSE;
      if (ok && got == 0) break;
      done += got;
    }
    if (!ok) {
      error = ErrnoOf(::GetLastError());
    } else if (done > static_cast<DWORD>(size.QuadPart)) {
      error = EAGAIN;
    } else {
      // Drops the spare byte, and also the tail if the file shrank after its size was taken.
      contents.resize(done);
      mode = 0600;
      result = ProfileRead::Ok;
    }
  }
  ::CloseHandle(handle);
  // A failed read may leave a partly filled buffer.
  if (result != ProfileRead::Ok) contents.clear();
  return result;
}

}  // namespace tidelnk::platform
