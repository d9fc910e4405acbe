// The event loop's system part on Windows: milliseconds of the performance counter for the
// ticks, MsgWaitForMultipleObjectsEx on the sources' handles and the thread's message queue
// for the blocking step, and the thread's messages pumped with PeekMessage,
// TranslateMessage and DispatchMessage.
#include "platform/win32/windows_api.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "platform/event_loop_system.h"
#include "platform/win32/dialog_windows.h"
#include "platform/win32/waitable_handles.h"

namespace tidelnk::platform {
namespace {

thread_local std::vector<HWND> t_dialogs;

class WaitClock final : public Clock {
 public:
  // GetTickCount steps by the system's timer tick (15.6 ms by default): too coarse for the
  // receive timing's few milliseconds.  steady_clock is the performance counter.
  Tick Now() override {
    using namespace std::chrono;
    return static_cast<Tick>(static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count()));
  }

  int Block(std::span<WatchedFd> fds, int timeout_ms) override {
    std::vector<HANDLE> handles;
    std::vector<size_t> which;
    for (size_t i = 0; i < fds.size(); ++i) {
      fds[i].revents = 0;
      if (fds[i].handle == nullptr || (fds[i].events & FdReadable) == 0) continue;
      if (handles.size() == MAXIMUM_WAIT_OBJECTS - 1) break;  // the rest waits for a later round
      handles.push_back(fds[i].handle);
      which.push_back(i);
    }
    const auto count = static_cast<DWORD>(handles.size());
    const DWORD rc = ::MsgWaitForMultipleObjectsEx(count, handles.data(), timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms),
                                                   QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    if (rc == WAIT_FAILED) {
      // Let the time pass anyway, so that a caller that goes round again does not spin.
      ::Sleep(timeout_ms < 0 ? 10 : static_cast<DWORD>(std::min(timeout_ms, 10)));
      return -1;
    }
    if (rc >= WAIT_OBJECT_0 + count) return 0;  // a message, or the time-out
    int ready = 0;
    for (DWORD i = rc - WAIT_OBJECT_0; i < count; ++i) {
      if (i != rc - WAIT_OBJECT_0 && ::WaitForSingleObject(handles[i], 0) != WAIT_OBJECT_0) continue;
      fds[which[i]].revents = FdReadable;
      ++ready;
    }
    return ready;
  }
};

bool IsDialogMessageOfThread(MSG& msg) {
  for (HWND dialog : t_dialogs) {
    if (::IsDialogMessageW(dialog, &msg)) return true;
  }
  return false;
}

}  // namespace

Clock& SystemClock() {
  // Never destroyed: loops made during exit may still read it.
  static Clock* const clock = new WaitClock;
  return *clock;
}

std::optional<WatchedFd> Watchable(int fd, short events) {
  void* handle = HandleOfDescriptor(fd);
  if (handle == nullptr) return std::nullopt;
  return WatchedFd{fd, events, 0, handle};
}

bool TakeSystemMessage(Message& out) {
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      out = Message{nullptr, WM_QUIT, 0, static_cast<uint32_t>(msg.wParam)};
      return true;
    }
    if (IsDialogMessageOfThread(msg)) continue;
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  return false;
}

void AddDialogWindow(void* hwnd) { t_dialogs.push_back(static_cast<HWND>(hwnd)); }

void RemoveDialogWindow(void* hwnd) { std::erase(t_dialogs, static_cast<HWND>(hwnd)); }

}  // namespace tidelnk::platform
