/*
 * Keeps handles in a mutex-guarded table that only grows and names each by its index plus a large
 * base; smaller descriptors are looked up in the C library.
 */
#include "platform/win32/waitable_handles.h"

#include <io.h>
#include "platform/win32/windows_api.h"

#include <mutex>
#include <vector>

namespace tidelnk::platform {
namespace {

// Far above the C library's descriptors, which are small numbers.
constexpr int FirstHandleDescriptor = 1 << 24;

std::mutex g_mutex;
std::vector<void*> g_handles;

}  // namespace

int DescriptorOfHandle(void* handle) {
  std::lock_guard lock(g_mutex);
  g_handles.push_back(handle);
  // The first handle gets 16777216, the second 16777217.
  return FirstHandleDescriptor + static_cast<int>(g_handles.size()) - 1;
}

void* HandleOfDescriptor(int fd) {
  if (fd >= FirstHandleDescriptor) {
    std::lock_guard lock(g_mutex);
    const auto index = static_cast<size_t>(fd - FirstHandleDescriptor);
    return index < g_handles.size() ? g_handles[index] : nullptr;
  }
  if (fd < 0) return nullptr;
  const intptr_t os = ::_get_osfhandle(fd);
  if (os == -1 || os == -2) return nullptr;
  HANDLE handle = reinterpret_cast<HANDLE>(os);
  DWORD mode = 0;
  // The query succeeds only on a console handle, so files and pipes give null.
  return ::GetConsoleMode(handle, &mode) ? handle : nullptr;
}

}  // namespace tidelnk::platform
