#include "dialogs/progress_dialogs.h"

#include <string>
#include <utility>

#include "dialogs/views.h"
#include "link/link_state.h"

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

// A dialog opened after its call was cancelled starts cancelled.
void TTxProgress::FormCreate() { tx_cancel_ = Link.CancelHeld; }
void TTxProgress::CancelBtnClick() {
  tx_cancel_ = 1;
  CancelCall();
}

TRXProgress::TRXProgress(uint8_t& rx_cancel, std::unique_ptr<ProgressView> view)
    : ProgressDialog("Receiving ...", std::move(view)), rx_cancel_(rx_cancel) {
  FormCreate();
  RXProgress = this;
}

TRXProgress::~TRXProgress() {
  Hide();
  if (RXProgress == this) RXProgress = nullptr;
}

void TRXProgress::FormCreate() { rx_cancel_ = Link.CancelHeld; }
void TRXProgress::CancelBtnClick() {
  rx_cancel_ = 1;
  CancelCall();
}

void TTxProgress::SizeKnown(int64_t bytes, int64_t skipped) {
  PGauge.MaxValue = bytes * 1000;
  skipped_ = skipped;
  Changed();
}

void TTxProgress::BlockTried(int64_t position, int failed_tries) {
  Msg.Caption = failed_tries == 0 ? " " : std::to_string(failed_tries);
  PGauge.Progress = position * 1000;
  BlockN.Caption = "Bytes Sent: " + std::to_string(position);
  Changed();
}

void TRXProgress::WaitingForTransfer() {
  Caption = "Waiting ...";
  Changed();
}

void TRXProgress::Connecting() {
  Caption = "Connecting ...";
  Changed();
}

void TRXProgress::CommandSent(bool accepted) {
  Label1.Caption = accepted ? "#" : "Send Failed";
  Changed();
}

void TRXProgress::BlockStored(uint16_t block, int64_t bytes) {
  Label1.Caption = block < 0xFFFE ? "# " + std::to_string(block) : "";
  BytesReceived = bytes;
  Changed();
}

void TRXProgress::BlockRepeated(int count) {
  Label1.Caption = "Sequence # " + std::to_string(count);
  Changed();
}

std::unique_ptr<SendObserver> OpenTransmitDialog(uint8_t& tx_cancel) {
  auto dialog = std::make_unique<TTxProgress>(tx_cancel, MakeProgressView());
  dialog->Msg.Caption = " ";
  dialog->BlockN.Caption = "Bytes Sent: ";
  dialog->Show();
  dialog->PGauge.Progress = 0;
  dialog->Changed();
  return dialog;
}

std::unique_ptr<ReceiveObserver> OpenReceiveDialog(uint8_t& rx_cancel) {
  return std::make_unique<TRXProgress>(rx_cancel, MakeProgressView());
}

void InstallProgressDialogs() { SetProgressDialogs(OpenTransmitDialog, OpenReceiveDialog); }

}  // namespace tidelnk
