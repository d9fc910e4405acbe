// The transmit and receive progress dialogs: their captions, labels, gauge
// and Cancel buttons.  They hold no transfer logic: the operations write the
// texts, and Cancel only sets the cancel flag that the transfer loops watch.
// Besides the controls, each keeps the facts of its transfer (the file, its
// place in the job, the bytes, how it ended) for the views that show more.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "dialogs/cancel_request.h"
#include "dialogs/controls.h"
#include "dialogs/progress_view.h"
#include "link/progress_observer.h"

namespace tidelnk {

inline constexpr const char* ProductBanner = "Tidelink DLL V1.0";

// What a progress dialog is up for, and what came of it.
enum class Stage {
  Idle,       // open, nothing under way yet
  Calling,    // waiting for the organiser to answer
  Waiting,    // waiting for the organiser to start a transfer
  Moving,     // a transfer under way
  Complete,   // every block of it went
  Failed,     // it ended without its last block
  Cancelled,  // Cancel ended it
};

// The bytes count the file itself, as a listing of a backup does: not the header of its
// image, nor the image's end mark.
struct TransferFacts {
  Stage stage = Stage::Idle;
  std::string name;  // the file's name as it may be shown (empty: not named)
  int number = 0;    // its place in the job, from 1; 0 outside a job
  int count = 0;     // the files of the job; 0 when not known
  int64_t done = 0;  // bytes of the file so far
  int64_t total = 0;  // the file's length; 0 when not known
  int failed_tries = 0;  // of the block being sent
  // A file the person moves: its line stays when it ends.  Else an internal exchange (a
  // status, a listing, the system file), shown only while it runs.
  bool file = false;
  std::string where;  // the serial port, while calling or waiting
  JobShare job;       // the bytes of the job, when known before it started
  bool Ended() const { return stage == Stage::Complete || stage == Stage::Failed || stage == Stage::Cancelled; }
};

// A name from the organiser or a file as it may be shown on a terminal or in a window:
// printable ASCII, other bytes taken as Latin-1 (UTF-8 out), control characters as "?",
// and cut to 64 characters.
std::string ShowableName(std::string_view name);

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
  const TransferFacts& Facts() const { return facts_; }
  virtual bool IsTransmit() const = 0;

  void Show();
  // Hides the dialog; a transfer under way ends there, failed or cancelled.
  void Hide();
  // Tells the view that the operation has written new texts.
  void Changed();
  virtual void CancelBtnClick() = 0;
  void PressCancel() override { CancelBtnClick(); }

 protected:
  ProgressDialog(std::string caption, std::unique_ptr<ProgressView> view, const uint8_t& cancel_flag);
  // A transfer under way ends, failed or cancelled by the flag, and the view is told.
  void EndUnfinished();

  TransferFacts facts_;

 private:
  std::unique_ptr<ProgressView> view_;
  const uint8_t& cancel_flag_;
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

  // What the sender reports, as the dialog shows it: the gauge in thousandths of a byte,
  // "Bytes Sent: " and the position, and the count of failed tries (a blank when none).
  // The gauge's range leaves out a skipped header while the position counts it.  The facts
  // count the file: of an image whose name was skipped, the bytes between the six length
  // digits and the end mark; else every byte.
  void SizeKnown(int64_t bytes, int64_t skipped, std::string_view name) override;
  void BlockTried(int64_t position, int failed_tries) override;
  void Completed() override;

 private:
  uint8_t& tx_cancel_;
  FilePart part_;
};

// Shown while blocks are received, while waiting for a transfer and while connecting.  Its
// cancel flag starts and ends as the transmit dialog's does.
class TRXProgress final : public ProgressDialog, public ReceiveObserver {
 public:
  TRXProgress(uint8_t& rx_cancel, std::unique_ptr<ProgressView> view);
  ~TRXProgress() override;

  TLabel Label1{" "};

  void FormCreate();
  void CancelBtnClick() override;
  bool IsTransmit() const override { return false; }

  void Show() override { ProgressDialog::Show(); }
  void WaitingForTransfer() override;
  void Connecting() override;
  void CommandSent(bool accepted) override;
  void BlockStored(uint16_t block, std::span<const uint8_t> data, int64_t bytes) override;
  void BlockRepeated(int count) override;
  void Completed() override;

 private:
  uint8_t& rx_cancel_;
  FilePartReader file_of_;
  FilePart part_;
};

// The dialogs alive at the moment (null when none): one of each kind at a time.
extern TTxProgress* TxProgress;
extern TRXProgress* RXProgress;

// The transmit dialog as a send opens it: texts cleared, shown, gauge at 0.
std::unique_ptr<SendObserver> OpenTransmitDialog(uint8_t& tx_cancel);
// The receive dialog, created but not shown.
std::unique_ptr<ReceiveObserver> OpenReceiveDialog(uint8_t& rx_cancel);
// What a view says when a job ends cancelled ("Backup cancelled: 2 of 9 files backed up.").
std::string CancelledJobText(const JobSummary& job);
// Makes the link open these dialogs, each with the view of this process, and a cancelled
// job say how far it got.
void InstallProgressDialogs();

}  // namespace tidelnk
