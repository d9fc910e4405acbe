// The dialogs' real windows under Xvfb, driven as a person would: typing,
// clicking, Enter and Esc.  Each window is saved as a screenshot.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "dialogs/cancel_request.h"
#include "dialogs/message_dialog.h"
#include "dialogs/password_dialog.h"
#include "dialogs/progress_dialogs.h"
#include "dialogs/views.h"
#include "gui_fixture.h"
#include "platform/event_loop.h"

namespace tidelnk::test {
namespace {

using DialogsGui = GuiTest;

constexpr const char* LockedCaption = "Your Organizer is Locked";

TEST_F(DialogsGui, PasswordDialogTakesTypedTextWithEnterAndGivesUpWithEsc) {
  PasswordEntry = {};
  TPasswordDlg dialog(MakePasswordView());
  int result = mrNone;
  const auto give_up = [] { RequestCancel(); };

  // Typed text, then Enter in the edit: Unlock.
  Play(
      [&] {
        const std::string window = x().FindWindow(LockedCaption);
        if (window.empty() || !x().Activate(window) || !x().Type("s3cretPW9")) return false;
        EXPECT_TRUE(x().Screenshot(window, Screenshots(), "password"));
        return x().Key("Return");
      },
      [&] { result = dialog.ShowModal(); }, give_up);
  EXPECT_EQ(result, mrOk);
  EXPECT_STREQ(PasswordEntry.PwText.c_str(), "s3cretPW");
  EXPECT_EQ(PasswordEntry.Remember, 0);

  // Esc, with the box ticked meanwhile: Cancel, and the entry is as it was.
  Play(
      [&] {
        const std::string window = x().FindWindow(LockedCaption);
        return !window.empty() && x().Activate(window) && x().Click(window, 16, 64) && x().Key("Escape");
      },
      [&] { result = dialog.ShowModal(); }, give_up);
  EXPECT_EQ(result, mrCancel);
  EXPECT_STREQ(PasswordEntry.PwText.c_str(), "s3cretPW");
  EXPECT_EQ(PasswordEntry.Remember, 0);

  // The text typed earlier is still there; Enter with the focus on the ticked box unlocks.
  Play(
      [&] {
        const std::string window = x().FindWindow(LockedCaption);
        return !window.empty() && x().Activate(window) && x().Key("Tab Tab Tab") && x().Key("Return");
      },
      [&] { result = dialog.ShowModal(); }, give_up);
  EXPECT_EQ(result, mrOk);
  EXPECT_STREQ(PasswordEntry.PwText.c_str(), "s3cretPW");
  EXPECT_EQ(PasswordEntry.Remember, 1) << "the box ticked at the Cancel was kept for this showing";
  PasswordEntry = {};
}

TEST_F(DialogsGui, TransmitDialogShowsItsGaugeEscPressesCancelAndTheCloseBoxOnlyHidesIt) {
  uint8_t cancel = 1;
  auto observer = OpenTransmitDialog(cancel);
  observer->SizeKnown(40960, 0);
  observer->BlockTried(17408, 2);
  PlayWhileServing([&] {
    const std::string window = x().FindWindow("Transfer Progress");
    if (window.empty()) return false;
    EXPECT_TRUE(x().Screenshot(window, Screenshots(), "transmit"));
    return x().Activate(window) && x().Key("Escape") && !x().WindowGone("Transfer Progress", 300);
  });
  EXPECT_EQ(cancel, 1) << "Esc presses Cancel, and the dialog stays";
  if (!x().HasWindowManager()) GTEST_SKIP() << "no window manager to send the close box's message";
  cancel = 0;
  PlayWhileServing([&] {
    const std::string window = x().FindWindow("Transfer Progress");
    return !window.empty() && x().Activate(window) && x().Key("alt+F4") && x().WindowGone("Transfer Progress");
  });
  EXPECT_EQ(cancel, 0) << "the close box hides the dialog; the transfer goes on";
  EXPECT_TRUE(TxProgress->Visible());
}

TEST_F(DialogsGui, ReceiveDialogCannotBeClosedAndItsCancelSetsTheFlag) {
  uint8_t cancel = 1;
  auto observer = OpenReceiveDialog(cancel);
  observer->WaitingForTransfer();
  observer->Show();
  observer->BlockStored(7, 3584);
  if (x().HasWindowManager()) {
    PlayWhileServing([&] {
      const std::string window = x().FindWindow("Waiting ...");
      return !window.empty() && x().Activate(window) && x().Key("alt+F4") && !x().WindowGone("Waiting ...", 500);
    });
    EXPECT_EQ(cancel, 0) << "closing it is refused and presses nothing";
  }
  PlayWhileServing([&] {
    const std::string window = x().FindWindow("Waiting ...");
    if (window.empty()) return false;
    EXPECT_TRUE(x().Screenshot(window, Screenshots(), "receive"));
    return x().Click(window, 140 + 38, 148 + 13);
  });
  EXPECT_EQ(cancel, 1);
}

// Counts the turns of the loop's blocking step, passing each to the step in force.
class CountingStep final : public platform::BlockingStep {
 public:
  explicit CountingStep(platform::BlockingStep& inner) : inner_(inner) {}
  int Block(std::span<platform::WatchedFd> fds, int timeout_ms) override {
    ++turns;
    return inner_.Block(fds, timeout_ms);
  }
  int turns = 0;

 private:
  platform::BlockingStep& inner_;
};

TEST_F(DialogsGui, AnIdleWaitWithAWindowUpSleepsInGlibsMainContext) {
  platform::EventLoop& loop = platform::EventLoop::Current();
  ASSERT_EQ(loop.CurrentBlockingStep(), nullptr);
  {
    uint8_t cancel = 0;
    TRXProgress dialog(cancel, MakeProgressView());
    dialog.Show();
    platform::BlockingStep* glib = loop.CurrentBlockingStep();
    ASSERT_NE(glib, nullptr) << "a window up hands the loop's blocking to GLib";
    (void)platform::WaitFor(500, [] { return false; });  // the window maps and paints
    ASSERT_FALSE(x().FindWindow("Receiving ...", 1000).empty());
    CountingStep counting(*glib);
    loop.SetBlockingStep(&counting);
    EXPECT_FALSE(platform::WaitFor(1000, [] { return false; }));
    loop.SetBlockingStep(glib);
    // An idle second takes a turn or two, and some for the window's own events; a loop that
    // spins takes hundreds of thousands.
    EXPECT_LT(counting.turns, 50);
  }
  EXPECT_EQ(loop.CurrentBlockingStep(), nullptr) << "the plain poll() step is back once no window is up";
}

TEST_F(DialogsGui, MessageDialogsShowTheirKindAndCloseWithEnterOrACancelRequest) {
  const struct {
    TMsgDlgType type;
    const char* caption;
    const char* text;
    bool by_request;
  } messages[] = {
      {TMsgDlgType::mtWarning, "Warning", "An exception occurred on TIDELNK.DLL", false},
      {TMsgDlgType::mtInformation, "Information", "The organiser has 12 files.", false},
      {TMsgDlgType::mtConfirmation, "Confirm", "Restore every file of the backup?", true},
  };
  for (const auto& message : messages) {
    SCOPED_TRACE(message.caption);
    Play(
        [&] {
          const std::string window = x().FindWindow(message.caption);
          if (window.empty()) return false;
          EXPECT_TRUE(x().Screenshot(window, Screenshots(), std::string("message-") + message.caption));
          if (message.by_request) {
            RequestCancel();
            return true;
          }
          return x().Activate(window) && x().Key("Return");
        },
        [&] { MessageDlg(message.text, message.type); }, [] { RequestCancel(); });
    EXPECT_TRUE(x().WindowGone(message.caption));
  }
}

}  // namespace
}  // namespace tidelnk::test
