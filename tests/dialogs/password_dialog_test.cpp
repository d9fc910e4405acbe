// The password dialog's model: what its buttons leave in PasswordEntry.
#include "dialogs/password_dialog.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace tidelnk {
namespace {

// Plays the person at the dialog: each showing runs the next of `answers`.
class ScriptedView final : public PasswordView {
 public:
  explicit ScriptedView(std::vector<std::function<void(TPasswordDlg&)>> answers) : answers_(std::move(answers)) {}
  void ShowModal(TPasswordDlg& dialog) override {
    if (next_ < answers_.size()) answers_[next_++](dialog);
  }

 private:
  std::vector<std::function<void(TPasswordDlg&)>> answers_;
  size_t next_ = 0;
};

TEST(PasswordDialog, UnlockKeepsEightCharactersAndTheRememberBoxCancelKeepsBoth) {
  PasswordEntry = {};
  TPasswordDlg dialog(std::make_unique<ScriptedView>(std::vector<std::function<void(TPasswordDlg&)>>{
      [](TPasswordDlg& d) {
        d.Password.Text = "0123456789";
        d.RememberPassword.Checked = true;
        d.OKBtnClick();
      },
      [](TPasswordDlg& d) {
        d.Password.Text = "zzz";
        d.RememberPassword.Checked = false;
        d.CancelBtnClick();
      },
      [](TPasswordDlg& d) {
        EXPECT_EQ(d.Password.Text, "zzz") << "the dialog keeps what was typed between showings";
        d.Password.Text = "short";
        d.OKBtnClick();
      },
      [](TPasswordDlg&) {},  // closed without a button (a view that could not show it)
  }));
  EXPECT_EQ(dialog.ShowModal(), mrOk);
  EXPECT_STREQ(PasswordEntry.PwText.c_str(), "01234567");
  EXPECT_EQ(PasswordEntry.Remember, 1);
  EXPECT_EQ(dialog.ShowModal(), mrCancel);
  EXPECT_STREQ(PasswordEntry.PwText.c_str(), "01234567") << "Cancel changes nothing";
  EXPECT_EQ(PasswordEntry.Remember, 1);
  EXPECT_EQ(dialog.ShowModal(), mrOk);
  EXPECT_STREQ(PasswordEntry.PwText.c_str(), "short");
  EXPECT_EQ(PasswordEntry.Remember, 0) << "an Unlock with the box unticked clears it";
  EXPECT_EQ(dialog.ShowModal(), mrCancel);
  PasswordEntry = {};
}

}  // namespace
}  // namespace tidelnk
