#include "dialogs/password_dialog.h"

#include <string_view>

#include "link/link_call.h"
#include "platform/secret_store.h"

namespace tidelnk {

TPasswordEntry PasswordEntry;

// The record's secret memory is taken here, so that the Unlock button, which a view's
// event handler may press, never fails for want of it.
TPasswordDlg::TPasswordDlg(std::unique_ptr<PasswordView> view) : view_(std::move(view)) {
  (void)PasswordEntry.PwText.data();
}

TPasswordDlg::~TPasswordDlg() { platform::WipeSecret(Password.Text.data(), Password.Text.size()); }

void TPasswordDlg::OKBtnClick() {
  PasswordEntry.Remember = RememberPassword.Checked ? 1 : 0;
  PasswordEntry.PwText.Assign(std::string_view(Password.Text).substr(0, TypedPasswordLength));
  modal_result_ = mrOk;
}

void TPasswordDlg::CancelBtnClick() { modal_result_ = mrCancel; }

int TPasswordDlg::ShowModal() {
  modal_result_ = mrNone;
  // Its call was cancelled: it starts cancelled, and nobody is asked.
  if (CallCancelHeld()) CancelBtnClick();
  if (view_ && modal_result_ == mrNone) {
    CancelRegistration up(*this);
    view_->ShowModal(*this);
  }
  if (modal_result_ == mrNone) modal_result_ = mrCancel;
  return modal_result_;
}

}  // namespace tidelnk
