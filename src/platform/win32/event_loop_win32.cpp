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

  int Block(std::span<Watched> sources, int timeout_ms) override {
    std::vector<HANDLE> handles;
    std::vector<size_t> which;
    for (size_t i = 0; i < sources.size(); ++i) {
      sources[i].revents = 0;
      if (sources[i].waitable == nullptr || (sources[i].events & SourceReadable) == 0) continue;
      if (handles.size() == MAXIMUM_WAIT_OBJECTS - 1) break;  // the rest waits for a later round
      handles.push_back(sources[i].waitable);
      which.push_back(i);
    }
    const auto count = static_cast<DWORD>(handles.size());
    const DWORD rc = ::MsgWaitForMultipleObjectsEx(count, handles.data(), timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms),
                                                   QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    if (rc == WAIT_FAILED) return ReportClosed(sources, handles, which, timeout_ms);
    if (rc >= WAIT_OBJECT_0 + count) return 0;  // a message, or the time-out
    int ready = 0;
    for (DWORD i = rc - WAIT_OBJECT_0; i < count; ++i) {
      if (i != rc - WAIT_OBJECT_0 && ::WaitForSingleObject(handles[i], 0) != WAIT_OBJECT_0) continue;
      sources[which[i]].revents = SourceReadable;
      ++ready;
    }
    return ready;
  }

 private:
  // The wait refuses the whole set when one handle of it has been closed (or cannot be
  // waited on): that one is reported invalid, which ends its source, so that the others are
  // waited on again.  A look at each handle resets an auto-reset event that is signalled,
  // which is then reported as ready.
  static int ReportClosed(std::span<Watched> sources, const std::vector<HANDLE>& handles,
                          const std::vector<size_t>& which, int timeout_ms) {
    int closed = 0;
    int ready = 0;
    for (size_t i = 0; i < handles.size(); ++i) {
      const DWORD state = ::WaitForSingleObject(handles[i], 0);
      if (state == WAIT_FAILED) {
        sources[which[i]].revents = SourceInvalid;
        ++closed;
      } else if (state == WAIT_OBJECT_0) {
        sources[which[i]].revents = SourceReadable;
        ++ready;
      }
    }
    // Some other failure: let the time pass anyway, so that a caller that goes round again
    // does not spin.
    if (closed + ready == 0) {
      ::Sleep(timeout_ms < 0 ? 10 : static_cast<DWORD>(std::min(timeout_ms, 10)));
      return -1;
    }
    return closed + ready;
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

bool CanWait(Waitable handle) {
  // Asks about the handle without waiting on it, which would reset an auto-reset event.
  DWORD flags = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetHandleInformation(handle, &flags);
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
