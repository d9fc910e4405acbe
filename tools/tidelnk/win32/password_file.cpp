// The password's memory and file on Windows: memory locked in the working set (VirtualLock:
// never paged out) and wiped with SecureZeroMemory when it goes.  Windows has no call that
// keeps a process out of dumps; the tool asks for no error report window, which would offer
// a dump of it.
#include <windows.h>

#include <new>

#include "password_file.h"
#include "password_input.h"
#include "tool.h"
#include "windows_text.h"

namespace tidelnk::cli {

void KeepSecretsOutOfDumps() { (void)::SetErrorMode(::GetErrorMode() | SEM_NOGPFAULTERRORBOX); }

char* SecretMemory() {
  // VirtualAlloc's memory is zeroed.
  void* memory = ::VirtualAlloc(nullptr, PasswordRoom, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (memory == nullptr) throw std::bad_alloc();
  (void)::VirtualLock(memory, PasswordRoom);
  return static_cast<char*>(memory);
}

void FreeSecretMemory(char* memory) {
  if (memory == nullptr) return;
  ::SecureZeroMemory(memory, PasswordRoom);
  (void)::VirtualUnlock(memory, PasswordRoom);
  ::VirtualFree(memory, 0, MEM_RELEASE);
}

PasswordInput::PasswordInput(const std::string& file) : from_stdin_(file == "-") {
  HANDLE handle = from_stdin_ ? ::GetStdHandle(STD_INPUT_HANDLE)
                              : ::CreateFileW(WideOf(file).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
    throw CommandFailure(ExitLocalFile, "Cannot read " + file + ": " + ReasonOf(::GetLastError()) + ".");
  }
  if (!from_stdin_ && ::GetFileType(handle) != FILE_TYPE_DISK) {
    ::CloseHandle(handle);
    throw CommandFailure(ExitLocalFile, file + " is not a regular file: give the path of a file.");
  }
  handle_ = reinterpret_cast<intptr_t>(handle);
}

PasswordInput::~PasswordInput() {
  if (!from_stdin_) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool PasswordInput::Next(char& byte) {
  DWORD got = 0;
  if (::ReadFile(reinterpret_cast<HANDLE>(handle_), &byte, 1, &got, nullptr)) return got == 1;
  // A pipe whose writer has gone ends as a file does.
  if (const DWORD error = ::GetLastError(); error != ERROR_BROKEN_PIPE && error != ERROR_HANDLE_EOF) error_ = error;
  return false;
}

std::string PasswordInput::Reason() const { return error_ == 0 ? std::string() : ReasonOf(error_); }

}  // namespace tidelnk::cli
