// Cancel requests: the Cancel of the newest dialog alive is pressed at the
// loop's next turn, whether the request comes from this thread, another one
// or a signal handler; a request never reaches a dialog that opens later.
#include "dialogs/cancel_request.h"

#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <pthread.h>
#include <signal.h>
#endif

#include <chrono>
#include <thread>

#include "dialogs/password_dialog.h"
#include "dialogs/progress_dialogs.h"
#include "dialogs/views.h"
#include "platform/event_loop.h"

namespace tidelnk {
namespace {

// Lets the loop turn a few times without blocking for long.
void TurnLoop() { (void)platform::WaitFor(20, [] { return false; }); }

TEST(CancelRequest, PressesTheCancelOfTheNewestDialogAliveAtTheLoopsNextTurn) {
  uint8_t tx_cancel = 0;
  uint8_t rx_cancel = 0;
  TTxProgress tx(tx_cancel, MakeProgressView());
  {
    TRXProgress rx(rx_cancel, MakeProgressView());
    RequestCancel();
    EXPECT_EQ(rx_cancel, 0) << "pressed on the loop's turn, not inside the request";
    TurnLoop();
    EXPECT_EQ(rx_cancel, 1);
    EXPECT_EQ(tx_cancel, 0);
  }
  RequestCancel();
  TurnLoop();
  EXPECT_EQ(tx_cancel, 1) << "with the receive dialog gone, the transmit dialog is the newest";
}

TEST(CancelRequest, ARequestForADialogThatHasGoneReachesNoLaterOne) {
  uint8_t first_cancel = 0;
  uint8_t later_cancel = 0;
  RequestCancel();  // no dialog up: nothing to press (the next call takes it)
  {
    TRXProgress first(first_cancel, MakeProgressView());
    RequestCancel();
  }
  TRXProgress later(later_cancel, MakeProgressView());
  TurnLoop();
  EXPECT_EQ(first_cancel, 0);
  EXPECT_EQ(later_cancel, 0);
  const CallScope call;
  EXPECT_TRUE(call.CancelledAtStart());
}

TEST(CancelRequest, OutsideACallADialogUpTakesTheRequestAlone) {
  // A message of the configuration dialog closed by Ctrl-C cancels no later call.
  uint8_t cancel = 0;
  {
    TRXProgress dialog(cancel, MakeProgressView());
    EXPECT_FALSE(RequestCancelOfCall());
    TurnLoop();
  }
  EXPECT_EQ(cancel, 1);
  const CallScope call;
  EXPECT_FALSE(call.CancelledAtStart());
  EXPECT_FALSE(CallCancelled());
}

#if !defined(_WIN32)
std::atomic<bool> g_signalled{false};
void CancelOnSignal(int) {
  RequestCancel();
  g_signalled = true;
}
#endif

// Windows has no signals: there the request comes from another thread alone.
TEST(CancelRequest, EndsAWaitWhenItComesFromAnotherThreadOrASignalHandler) {
#if !defined(_WIN32)
  struct sigaction handler {};
  handler.sa_handler = CancelOnSignal;
  ::sigemptyset(&handler.sa_mask);
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGUSR1, &handler, &before), 0);
  const pthread_t waiting_thread = ::pthread_self();
#endif
  const std::function<void()> requests[] = {
      [] { RequestCancel(); },
#if !defined(_WIN32)
      [waiting_thread] { ::pthread_kill(waiting_thread, SIGUSR1); },
#endif
  };
  for (const auto& request : requests) {
    uint8_t cancel = 0;
    TRXProgress dialog(cancel, MakeProgressView());
    std::thread other([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      request();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(platform::WaitFor(10000, [&] { return cancel == 1; }));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "the request woke the wait";
    other.join();
  }
#if !defined(_WIN32)
  EXPECT_TRUE(g_signalled);
  ::sigaction(SIGUSR1, &before, nullptr);
#endif
}

// A password dialog shown as a window would be: waiting in the loop until a button
// closes it.
class WaitingPasswordView final : public PasswordView {
 public:
  void ShowModal(TPasswordDlg& dialog) override {
    dialog.Password.Text = "typed";
    (void)platform::WaitFor(10000, [&] { return dialog.ModalResult() != mrNone; });
  }
};

TEST(CancelRequest, PressesThePasswordDialogsCancelWhileItIsShown) {
  PasswordEntry = {};
  TPasswordDlg dialog(std::make_unique<WaitingPasswordView>());
  std::thread other([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    RequestCancel();
  });
  EXPECT_EQ(dialog.ShowModal(), mrCancel);
  other.join();
  EXPECT_STREQ(PasswordEntry.PwText.c_str(), "") << "Cancel leaves the entry as it was";
}

}  // namespace
}  // namespace tidelnk
