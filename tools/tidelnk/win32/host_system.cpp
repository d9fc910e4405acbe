#include "host_system.h"

#include <fcntl.h>
#include <io.h>
#include <stdlib.h>

#include <cwctype>
#include <filesystem>

#include "outside_text.h"
#include "tool.h"
#include "windows_text.h"

namespace tidelnk::cli {
namespace {

// Whether `name` is COMn (n from 1 to 255), with or without a last colon.
bool IsPortName(std::string_view name) {
  if (!name.empty() && name.back() == ':') name.remove_suffix(1);
  if (name.size() < 4 || name.size() > 6 || (name[0] | 0x20) != 'c' || (name[1] | 0x20) != 'o' || (name[2] | 0x20) != 'm' ||
      name[3] == '0') {
    return false;
  }
  int number = 0;
  for (const char digit : name.substr(3)) {
    if (digit < '0' || digit > '9') return false;
    number = number * 10 + (digit - '0');
  }
  return number <= 255;
}

constexpr std::string_view DevicePrefix = "\\\\.\\";

}  // namespace

void SetEnvironment(const char* name, const std::string& value) {
  // Both the C library's copy, which getenv reads, and the process's own, which the system's
  // calls (GetTempPath among them) and child processes read.
  (void)::_putenv((std::string(name) + "=" + value).c_str());
  (void)::SetEnvironmentVariableW(WideOf(name).c_str(), WideOf(value).c_str());
}

bool IsTerminal(int stream) {
  const intptr_t os = ::_get_osfhandle(stream);
  DWORD mode = 0;
  return os != -1 && os != -2 && ::GetConsoleMode(reinterpret_cast<HANDLE>(os), &mode) != 0;
}

std::string DeviceAsGiven(const std::string& given) {
  // COM10 and above open only as \\.\COM10: every port is named so.
  if (IsPortName(given)) return std::string(DevicePrefix) + given.substr(0, given.back() == ':' ? given.size() - 1 : given.size());
  if (given.starts_with(DevicePrefix)) return given;
  return AbsolutePath(given);
}

std::string AbsolutePath(const std::string& path) { return CodePageOf(FullPathOf(WideOf(path))); }

bool DeviceIsPresent(const std::string& device) {
  if (device.starts_with(DevicePrefix) && IsPortName(device.substr(DevicePrefix.size()))) {
    wchar_t target[512];
    return ::QueryDosDeviceW(WideOf(device.substr(DevicePrefix.size())).c_str(), target, 512) != 0;
  }
  return PathExists(device);
}

// Through UTF-16: a byte of a name in a code page of two-byte characters (932, Japanese) may
// look like a backslash.
std::string InFolder(const std::string& folder, const std::string& name) {
  return CodePageOf((std::filesystem::path(WideOf(folder)) / WideOf(name)).wstring());
}

std::string FileNameOf(const std::string& path) {
  return CodePageOf(std::filesystem::path(WideOf(path)).filename().wstring());
}

bool PathExists(const std::string& path) { return ::GetFileAttributesW(WideOf(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string SystemNameProblem(std::string_view name) { return WindowsNameProblem(name); }

struct CurrentFolder::Previous {
  std::wstring path;
};

CurrentFolder::CurrentFolder(const std::string& folder) : previous_(std::make_unique<Previous>()) {
  const DWORD length = ::GetCurrentDirectoryW(0, nullptr);
  previous_->path.resize(length);
  const DWORD written = length == 0 ? 0 : ::GetCurrentDirectoryW(length, previous_->path.data());
  if (written == 0 || written >= length || !::SetCurrentDirectoryW(WideOf(folder).c_str())) {
    throw CommandFailure(ExitLocalFile, "Cannot work in " + folder + ": " + ReasonOf(::GetLastError()) + ".");
  }
  previous_->path.resize(written);
}

CurrentFolder::~CurrentFolder() { (void)::SetCurrentDirectoryW(previous_->path.c_str()); }

void HoldStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    const intptr_t os = ::_get_osfhandle(fd);
    if (os != -1 && os != -2) continue;
    // NUL opened for reading: what is written to it fails, as it would have.
    const int held = ::_wopen(L"NUL", _O_RDONLY | _O_BINARY);
    if (held >= 0 && held != fd) {
      (void)::_dup2(held, fd);
      ::_close(held);
    }
  }
}

}  // namespace tidelnk::cli
