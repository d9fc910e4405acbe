// The password of `password --file` on Windows: its text is kept in memory that is locked
// in the working set (VirtualLock: never paged out) and wiped with SecureZeroMemory when
// it goes.  Windows has no call that keeps a process out of dumps; the tool asks for no
// error report windows, which would offer a dump of it.
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "password_file.h"
#include "tool.h"
#include "windows_text.h"

namespace tidelnk::cli {
namespace {

constexpr size_t PasswordRoom = 64;
constexpr size_t MaxPasswordFile = 4096;

[[noreturn]] void Refuse(int code, const std::string& sentence) { throw CommandFailure(code, sentence); }

char* SecretMemory(size_t size) {
  void* memory = ::VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (memory == nullptr) throw std::bad_alloc();
  (void)::VirtualLock(memory, size);
  return static_cast<char*>(memory);
}

void FreeSecretMemory(char* memory) {
  if (memory == nullptr) return;
  ::SecureZeroMemory(memory, PasswordRoom);
  (void)::VirtualUnlock(memory, PasswordRoom);
  ::VirtualFree(memory, 0, MEM_RELEASE);
}

}  // namespace

void KeepSecretsOutOfDumps() { (void)::SetErrorMode(::GetErrorMode() | SEM_NOGPFAULTERRORBOX); }

PasswordFile::PasswordFile(const std::string& file) {
  KeepSecretsOutOfDumps();
  try {
    password_ = SecretMemory(PasswordRoom);
    if (!file.empty()) ReadFirstLine(file);
  } catch (...) {
    FreeSecretMemory(password_);
    throw;
  }
}

PasswordFile::~PasswordFile() { FreeSecretMemory(password_); }

void PasswordFile::ReadFirstLine(const std::string& file) {
  const bool from_stdin = file == "-";
  HANDLE handle = from_stdin ? ::GetStdHandle(STD_INPUT_HANDLE)
                             : ::CreateFileW(WideOf(file).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
    Refuse(ExitLocalFile, "Cannot read " + file + ": " + ReasonOf(::GetLastError()) + ".");
  }
  if (!from_stdin && ::GetFileType(handle) != FILE_TYPE_DISK) {
    ::CloseHandle(handle);
    Refuse(ExitLocalFile, file + " is not a regular file: give the path of a file.");
  }
  // Byte by byte up to the first line end: nothing behind the password is read from stdin,
  // and no copy of it is made outside the secret memory.
  size_t length = 0;
  bool too_long = false;
  DWORD error = ERROR_SUCCESS;
  for (size_t read_total = 0; read_total < MaxPasswordFile; ++read_total) {
    char byte = 0;
    DWORD got = 0;
    if (!::ReadFile(handle, &byte, 1, &got, nullptr)) error = ::GetLastError();
    // A pipe whose writer has gone ends the text as its end does.
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) error = ERROR_SUCCESS;
    if (got == 0 || byte == '\n') break;
    if (length + 1 >= PasswordRoom) {
      too_long = true;
      continue;
    }
    password_[length++] = byte;
  }
  if (!from_stdin) ::CloseHandle(handle);
  if (error != ERROR_SUCCESS) Refuse(ExitLocalFile, "Cannot read " + file + ": " + ReasonOf(error) + ".");
  if (length > 0 && password_[length - 1] == '\r') password_[--length] = '\0';
  if (too_long) Refuse(ExitUsage, "The password in " + file + " is too long.");
  if (length == 0) Refuse(ExitUsage, "The password in " + file + " is empty: write it on its first line.");
}

}  // namespace tidelnk::cli
