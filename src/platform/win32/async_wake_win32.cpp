// The loop's wake-up on Windows: a manual-reset event, which the loop watches.  SetEvent is
// safe from any thread, a console control handler's included.
#include "platform/win32/windows_api.h"

#include <atomic>
#include <mutex>

#include "platform/async_wake.h"

namespace tidelnk::platform {
namespace {

std::atomic<HANDLE> g_event{nullptr};

}  // namespace

Waitable PrepareAsyncWake() {
  static std::once_flag made;
  std::call_once(made, [] { g_event.store(::CreateEventW(nullptr, TRUE, FALSE, nullptr)); });
  return g_event.load();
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
