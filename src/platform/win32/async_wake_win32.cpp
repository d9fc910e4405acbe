// The loop's wake-up on Windows: a manual-reset event, watched through a descriptor that
// stands for it.  SetEvent is safe from any thread, a console control handler's included.
#include "platform/win32/windows_api.h"

#include <atomic>
#include <mutex>

#include "platform/async_wake.h"
#include "platform/win32/waitable_handles.h"

namespace tidelnk::platform {
namespace {

std::atomic<HANDLE> g_event{nullptr};

}  // namespace

int PrepareAsyncWake() {
  static std::once_flag made;
  static int fd = -1;
  std::call_once(made, [] {
    HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr) return;
    fd = DescriptorOfHandle(event);
    g_event.store(event);
  });
  return fd;
}

void RaiseAsyncWake() noexcept {
  if (HANDLE event = g_event.load()) ::SetEvent(event);
}

void ClearAsyncWake() noexcept {
  if (HANDLE event = g_event.load()) ::ResetEvent(event);
}

// Windows has no signals to pass through a wake-up descriptor.
bool TakeSignalNumbers(int, int) noexcept { return false; }

}  // namespace tidelnk::platform
