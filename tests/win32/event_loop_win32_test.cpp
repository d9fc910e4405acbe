// The loop's wait on Windows: the thread's own messages are dispatched in it, a WM_QUIT
// met there ends the program with its code, handles and the wake-up of another thread end
// a wait, and a wait with nothing to do blocks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/async_wake.h"
#include "platform/event_loop.h"
#include "platform/win32/windows_api.h"

namespace tidelnk::test {
namespace {

using platform::EventLoop;

// A window of the calling program, which counts the messages that reach it.
class CountingWindow {
 public:
  CountingWindow() {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = Procedure;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"TidelnkCountingWindow";
    ::RegisterClassW(&window_class);
    window_ = ::CreateWindowExW(0, L"TidelnkCountingWindow", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                window_class.hInstance, nullptr);
  }
  ~CountingWindow() { ::DestroyWindow(window_); }
  HWND handle() const { return window_; }
  static std::atomic<int> received;

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_APP + 1) {
      ++received;
      return 0;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
  }
  HWND window_;
};
std::atomic<int> CountingWindow::received{0};

TEST(Win32Wait, TheCallersWindowsGetTheirMessagesDuringAWait) {
  CountingWindow window;
  ASSERT_NE(window.handle(), nullptr);
  CountingWindow::received = 0;
  // One posted before the wait, one from another thread while it blocks.
  ::PostMessageW(window.handle(), WM_APP + 1, 0, 0);
  std::thread other([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::PostMessageW(window.handle(), WM_APP + 1, 0, 0);
  });
  EXPECT_TRUE(platform::WaitFor(10000, [] { return CountingWindow::received == 2; }));
  other.join();
}

TEST(Win32Wait, AQuitMessageMetInAWaitEndsTheProgramWithItsCode) {
  EXPECT_EXIT(
      {
        ::PostQuitMessage(42);
        platform::WaitFor(10000, [] { return false; });
        std::exit(1);  // never reached
      },
      ::testing::ExitedWithCode(42), "");
}

TEST(Win32Wait, AHandleSourceAndTheWakeUpOfAnotherThreadEndAWait) {
  EventLoop& loop = EventLoop::Current();
  HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  int signalled = 0;
  const auto source = loop.AddHandleSource(event, [&] {
    ++signalled;
    ::ResetEvent(event);
  });
  ASSERT_NE(source, 0u);
  EXPECT_EQ(loop.AddHandleSource(nullptr, [] {}), 0u);
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::SetEvent(event);
  });
  EXPECT_TRUE(platform::WaitFor(10000, [&] { return signalled == 1; }));
  setter.join();
  loop.RemoveSource(source);

  // The wake-up stands for a handle behind a descriptor, for the seams that take one.
  const int wake = platform::PrepareAsyncWake();
  ASSERT_GE(wake, 0);
  bool woken = false;
  const auto wake_source = loop.AddFdSource(wake, platform::FdReadable, [&](short) {
    woken = true;
    platform::ClearAsyncWake();
  });
  ASSERT_NE(wake_source, 0u);
  std::thread raiser([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    platform::RaiseAsyncWake();
  });
  EXPECT_TRUE(platform::WaitFor(10000, [&] { return woken; }));
  raiser.join();
  loop.RemoveSource(wake_source);
  EXPECT_EQ(loop.AddFdSource(12345, platform::FdReadable, [](short) {}), 0u) << "no descriptor of a handle";
  ::CloseHandle(event);
}

// The system's step, counted.
class CountingClock final : public platform::Clock {
 public:
  platform::Tick Now() override { return platform::SystemClock().Now(); }
  int Block(std::span<platform::WatchedFd> fds, int timeout_ms) override {
    ++blocks;
    return platform::SystemClock().Block(fds, timeout_ms);
  }
  int blocks = 0;
};

TEST(Win32Wait, AWaitWithNothingToDoBlocksInsteadOfSpinning) {
  CountingClock clock;
  EventLoop::Current().SetClock(&clock);
  EXPECT_FALSE(platform::WaitFor(300, [] { return false; }));
  EventLoop::Current().SetClock(nullptr);
  // A spinning wait would go round thousands of times in 300 ms.
  EXPECT_LE(clock.blocks, 5);
}

}  // namespace
}  // namespace tidelnk::test
