#include "dialogs/progress_dialogs.h"

#include <utility>

namespace tidelnk {

TTxProgress* TxProgress = nullptr;
TRXProgress* RXProgress = nullptr;

ProgressDialog::ProgressDialog(std::string caption, std::unique_ptr<ProgressView> view)
    : Caption(std::move(caption)), view_(std::move(view)) {}

void ProgressDialog::Show() {
  visible_ = true;
  if (view_) view_->Shown(*this);
}

void ProgressDialog::Hide() {
  if (!visible_) return;
  visible_ = false;
  if (view_) view_->Hidden(*this);
}

void ProgressDialog::Changed() {
  if (visible_ && view_) view_->Changed(*this);
}

TTxProgress::TTxProgress(uint8_t& tx_cancel, std::unique_ptr<ProgressView> view)
    : ProgressDialog("Transfer Progress", std::move(view)), tx_cancel_(tx_cancel) {
  FormCreate();
  TxProgress = this;
}

TTxProgress::~TTxProgress() {
  Hide();
  if (TxProgress == this) TxProgress = nullptr;
}

void TTxProgress::FormCreate() { tx_cancel_ = 0; }
void TTxProgress::CancelBtnClick() { tx_cancel_ = 1; }

TRXProgress::TRXProgress(uint8_t& rx_cancel, std::unique_ptr<ProgressView> view)
    : ProgressDialog("Receiving ...", std::move(view)), rx_cancel_(rx_cancel) {
  FormCreate();
  RXProgress = this;
}

TRXProgress::~TRXProgress() {
  Hide();
  if (RXProgress == this) RXProgress = nullptr;
}

void TRXProgress::FormCreate() { rx_cancel_ = 0; }
void TRXProgress::CancelBtnClick() { rx_cancel_ = 1; }

}  // namespace tidelnk
