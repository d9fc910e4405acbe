// The loop's wait on Windows: the thread's own messages are dispatched in it, a WM_QUIT
// met there ends the program with its code, handles and the wake-up of another thread end
// a wait, a handle that is not open is told apart from the others, and a wait with nothing
// to do blocks.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <chrono>
#include <thread>
#include <vector>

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
  std::vector<short> reported;
  const auto source = loop.AddSource(event, platform::SourceReadable, [&](short ready) {
    reported.push_back(ready);
    ::ResetEvent(event);
  });
  ASSERT_NE(source, 0u);
  EXPECT_EQ(loop.AddSource(nullptr, platform::SourceReadable, [](short) {}), 0u);
  EXPECT_EQ(loop.AddSource(INVALID_HANDLE_VALUE, platform::SourceReadable, [](short) {}), 0u);
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::SetEvent(event);
  });
  EXPECT_TRUE(platform::WaitFor(10000, [&] { return !reported.empty(); }));
  setter.join();
  EXPECT_EQ(reported, std::vector<short>{platform::SourceReadable});
  loop.RemoveSource(source);

  // The wake-up is a handle of its own.
  const platform::Waitable wake = platform::PrepareAsyncWake();
  ASSERT_NE(wake, platform::NoWaitable);
  bool woken = false;
  const auto wake_source = loop.AddSource(wake, platform::SourceReadable, [&](short) {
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
  ::CloseHandle(event);
}

TEST(Win32Wait, AnAutoResetEventSetBeforeItIsWatchedIsReportedOnce) {
  EventLoop& loop = EventLoop::Current();
  HANDLE event = ::CreateEventW(nullptr, FALSE, TRUE, nullptr);
  int reported = 0;
  const auto source = loop.AddSource(event, platform::SourceReadable, [&](short) { ++reported; });
  ASSERT_NE(source, 0u);
  EXPECT_TRUE(platform::WaitFor(5000, [&] { return reported > 0; })) << "taken by the look that added it";
  // The wait that reported it reset it: nothing more comes.
  EXPECT_FALSE(platform::WaitFor(100, [&] { return reported > 1; }));
  EXPECT_EQ(reported, 1);
  loop.RemoveSource(source);
  ::CloseHandle(event);
}

// Windows gives a closed handle's value to the next object at once, so a handle that is not
// open is made up here: one far above any that this process has.
TEST(Win32Wait, AHandleThatIsNotOpenIsReportedInvalidAndTheReadyOnesStillCome) {
  HANDLE ready = ::CreateEventW(nullptr, TRUE, TRUE, nullptr);
  void* const not_open = reinterpret_cast<void*>(static_cast<uintptr_t>(0x7FFF0000));
  std::vector<platform::Watched> sources{{not_open, platform::SourceReadable, 0}, {ready, platform::SourceReadable, 0}};
  EXPECT_EQ(platform::SystemClock().Block(sources, 1000), 2);
  EXPECT_EQ(sources[0].revents, platform::SourceInvalid);
  EXPECT_EQ(sources[1].revents, platform::SourceReadable);
  EXPECT_EQ(EventLoop::Current().AddSource(not_open, platform::SourceReadable, [](short) {}), 0u);
  ::CloseHandle(ready);
}

// The system's step, counted.
class CountingClock final : public platform::Clock {
 public:
  platform::Tick Now() override { return platform::SystemClock().Now(); }
  int Block(std::span<platform::Watched> fds, int timeout_ms) override {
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
