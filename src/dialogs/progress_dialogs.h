// The transmit and receive progress dialogs: their captions, labels, gauge
// and Cancel buttons.  They hold no transfer logic: the operations write the
// texts, and Cancel only sets the cancel flag that the transfer loops watch.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "dialogs/cancel_request.h"
#include "dialogs/controls.h"
#include "dialogs/progress_view.h"
#include "link/progress_observer.h"

namespace tidelnk {

inline constexpr const char* ProductBanner = "Tidelink DLL V1.0";

// A cancel request (RequestCancel) presses the Cancel of the newest progress dialog alive,
// shown or not.
class ProgressDialog : public CancelTarget {
 public:
  ProgressDialog(const ProgressDialog&) = delete;
  ProgressDialog& operator=(const ProgressDialog&) = delete;
  virtual ~ProgressDialog() = default;

  std::string Caption;
  TLabel Label2{ProductBanner};
  bool Visible() const { return visible_; }

  void Show();
  void Hide();
  // Tells the view that the operation has written new texts.
  void Changed();
  virtual void CancelBtnClick() = 0;
  void PressCancel() override { CancelBtnClick(); }

  // What the views show besides the controls: whether the dialog is the transmit dialog,
  // the bytes done so far, and the bytes in all (0 when not known).
  virtual bool IsTransmit() const = 0;
  virtual int64_t BytesDone() const = 0;
  virtual int64_t BytesInAll() const = 0;

 protected:
  ProgressDialog(std::string caption, std::unique_ptr<ProgressView> view);

 private:
  std::unique_ptr<ProgressView> view_;
  bool visible_ = false;
  CancelRegistration cancel_{*this};
};

// Shown while a file is sent.  Creating it clears the transmit cancel flag (sets it when
// a cancel is held for the call); its Cancel cancels the call.
class TTxProgress final : public ProgressDialog, public SendObserver {
 public:
  TTxProgress(uint8_t& tx_cancel, std::unique_ptr<ProgressView> view);
  ~TTxProgress() override;

  TGauge PGauge;
  TLabel BlockN;
  TLabel Msg;

  void FormCreate();
  void CancelBtnClick() override;
  bool IsTransmit() const override { return true; }
  int64_t BytesDone() const override { return PGauge.Progress / 1000; }
  // The gauge's range leaves out a skipped header while its position counts it: the whole
  // file is the total that the position runs to.
  int64_t BytesInAll() const override { return PGauge.MaxValue / 1000 + skipped_; }

  // What the sender reports, as the dialog shows it: the gauge in thousandths of a byte,
  // "Bytes Sent: " and the position, and the count of failed tries (a blank when none).
  void SizeKnown(int64_t bytes, int64_t skipped) override;
  void BlockTried(int64_t position, int failed_tries) override;

 private:
  uint8_t& tx_cancel_;
  int64_t skipped_ = 0;
};

// Shown while blocks are received, while waiting for a transfer and while connecting.  Its
// cancel flag starts and ends as the transmit dialog's does.
class TRXProgress final : public ProgressDialog, public ReceiveObserver {
 public:
  TRXProgress(uint8_t& rx_cancel, std::unique_ptr<ProgressView> view);
  ~TRXProgress() override;

  TLabel Label1{" "};
  // Bytes received so far, for views that show more than the status line.
  int64_t BytesReceived = 0;

  void FormCreate();
  void CancelBtnClick() override;
  bool IsTransmit() const override { return false; }
  int64_t BytesDone() const override { return BytesReceived; }
  int64_t BytesInAll() const override { return 0; }

  void Show() override { ProgressDialog::Show(); }
  void WaitingForTransfer() override;
  void Connecting() override;
  void CommandSent(bool accepted) override;
  void BlockStored(uint16_t block, int64_t bytes) override;
  void BlockRepeated(int count) override;

 private:
  uint8_t& rx_cancel_;
};

// The dialogs alive at the moment (null when none): one of each kind at a time.
extern TTxProgress* TxProgress;
extern TRXProgress* RXProgress;

// The transmit dialog as a send opens it: texts cleared, shown, gauge at 0.
std::unique_ptr<SendObserver> OpenTransmitDialog(uint8_t& tx_cancel);
// The receive dialog, created but not shown.
std::unique_ptr<ReceiveObserver> OpenReceiveDialog(uint8_t& rx_cancel);
// Makes the link open these dialogs, each with the view of this process.
void InstallProgressDialogs();

}  // namespace tidelnk
