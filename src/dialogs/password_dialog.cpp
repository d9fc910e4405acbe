#include "dialogs/password_dialog.h"

#include <algorithm>
#include <cstring>

#include "platform/secret_store.h"

namespace tidelnk {

TPasswordEntry PasswordEntry;

TPasswordDlg::TPasswordDlg(std::unique_ptr<PasswordView> view) : view_(std::move(view)) {}

TPasswordDlg::~TPasswordDlg() { platform::WipeSecret(Password.Text.data(), Password.Text.size()); }

void TPasswordDlg::OKBtnClick() {
  PasswordEntry.Remember = RememberPassword.Checked ? 1 : 0;
  const size_t length = std::min(Password.Text.size(), TypedPasswordLength);
  platform::WipeSecret(PasswordEntry.PwText, sizeof PasswordEntry.PwText);
  std::memcpy(PasswordEntry.PwText, Password.Text.data(), length);
  modal_result_ = mrOk;
}

void TPasswordDlg::CancelBtnClick() { modal_result_ = mrCancel; }

int TPasswordDlg::ShowModal() {
  modal_result_ = mrNone;
  if (view_) {
    CancelRegistration up(*this);
    view_->ShowModal(*this);
  }
  if (modal_result_ == mrNone) modal_result_ = mrCancel;
  return modal_result_;
}

}  // namespace tidelnk
