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
  EXPECT_STREQ(PasswordEntry.PwText, "s3cretPW");
  EXPECT_EQ(PasswordEntry.Remember, 0);

  // Esc, with the box ticked meanwhile: Cancel, and the entry is as it was.
  Play(
      [&] {
        const std::string window = x().FindWindow(LockedCaption);
        return !window.empty() && x().Activate(window) && x().Click(window, 16, 64) && x().Key("Escape");
      },
      [&] { result = dialog.ShowModal(); }, give_up);
  EXPECT_EQ(result, mrCancel);
  EXPECT_STREQ(PasswordEntry.PwText, "s3cretPW");
  EXPECT_EQ(PasswordEntry.Remember, 0);

  // The text typed earlier is still there; Enter with the focus on the ticked box unlocks.
  Play(
      [&] {
        const std::string window = x().FindWindow(LockedCaption);
        return !window.empty() && x().Activate(window) && x().Key("Tab Tab Tab") && x().Key("Return");
      },
      [&] { result = dialog.ShowModal(); }, give_up);
  EXPECT_EQ(result, mrOk);
  EXPECT_STREQ(PasswordEntry.PwText, "s3cretPW");
  EXPECT_EQ(PasswordEntry.Remember, 1) << "the box ticked at the Cancel was kept for this showing";
  PasswordEntry = {};
}

}  // namespace
}  // namespace tidelnk::test
