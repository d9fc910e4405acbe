#include "dialogs/progress_dialogs.h"

#include <algorithm>
#include <string>
#include <utility>

#include "dialogs/views.h"
#include "formats/image_header.h"
#include "link/link_call.h"

namespace tidelnk {
namespace {

constexpr size_t ShownNameLength = 64;

// Of the first `transferred` bytes of a transfer, those of the file itself; all of them
// when the file's place in it is not known.
int64_t FileBytes(const FilePart& part, int64_t transferred) {
  if (part.length < 0) return transferred;
  return std::clamp<int64_t>(transferred - part.start, 0, part.length);
}

// The facts a dialog starts with: the file and the job that the operation named.
TransferFacts TitledFacts() {
  const TransferTitle& title = CurrentTitle();
  TransferFacts facts;
  facts.name = ShowableName(title.name);
  facts.number = title.number;
  facts.count = title.count;
  facts.file = !facts.name.empty();
  facts.job = title.job;
  return facts;
}

}  // namespace

TTxProgress* TxProgress = nullptr;
TRXProgress* RXProgress = nullptr;

std::string ShowableName(std::string_view name) {
  std::string shown;
  size_t characters = 0;
  for (const char c : name) {
    if (characters++ == ShownNameLength) break;
    const auto byte = static_cast<uint8_t>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      shown += c;
    } else if (byte >= 0xA0) {
      // Latin-1 0xE9 becomes the two UTF-8 bytes 0xC3 0xA9: its top two bits go into the first
      // byte, its low six into the second.
      shown += static_cast<char>(0xC0 | byte >> 6);
      shown += static_cast<char>(0x80 | (byte & 0x3F));
    } else {
      shown += '?';
    }
  }
  return shown;
}

ProgressDialog::ProgressDialog(std::string caption, std::unique_ptr<ProgressView> view, const uint8_t& cancel_flag)
    : Caption(std::move(caption)), facts_(TitledFacts()), view_(std::move(view)), cancel_flag_(cancel_flag) {}

void ProgressDialog::Show() {
  visible_ = true;
  if (view_) view_->Shown(*this);
}

void ProgressDialog::Hide() {
  if (!visible_) return;
  // Has to run while visible_ is still true, as Changed tells the view nothing once it is false.
  EndUnfinished();
  visible_ = false;
  if (view_) view_->Hidden(*this);
}

void ProgressDialog::Changed() {
  if (visible_ && view_) view_->Changed(*this);
}

void ProgressDialog::EndUnfinished() {
  // Calling and Waiting are left as they are: no transfer had begun that could fail.
  if (facts_.stage != Stage::Idle && facts_.stage != Stage::Moving) return;
  facts_.stage = cancel_flag_ ? Stage::Cancelled : Stage::Failed;
  Changed();
}

TTxProgress::TTxProgress(uint8_t& tx_cancel, std::unique_ptr<ProgressView> view)
    : ProgressDialog("Transfer Progress", std::move(view), tx_cancel), tx_cancel_(tx_cancel) {
  FormCreate();
  TxProgress = this;
}

TTxProgress::~TTxProgress() {
  // Hidden here and not in the base destructor, because the view is handed the dialog and may call
  // IsTransmit, which is pure virtual once this part is gone.
  Hide();
  // A newer dialog may have taken the pointer since; it must keep it.
  if (TxProgress == this) TxProgress = nullptr;
}

// A dialog opened after its call was cancelled starts cancelled.
void TTxProgress::FormCreate() { tx_cancel_ = CallCancelHeld(); }
void TTxProgress::CancelBtnClick() {
  tx_cancel_ = 1;
  CancelCall();
}

TRXProgress::TRXProgress(uint8_t& rx_cancel, std::unique_ptr<ProgressView> view)
    : ProgressDialog("Receiving ...", std::move(view), rx_cancel),
      rx_cancel_(rx_cancel),
      file_of_(CurrentTitle().file_of) {
  FormCreate();
  RXProgress = this;
}

TRXProgress::~TRXProgress() {
  Hide();
  if (RXProgress == this) RXProgress = nullptr;
}

void TRXProgress::FormCreate() { rx_cancel_ = CallCancelHeld(); }
void TRXProgress::CancelBtnClick() {
  rx_cancel_ = 1;
  CancelCall();
}

// Of an image whose name was skipped, what goes is the six length digits, the file and the
// end mark.
void TTxProgress::SizeKnown(int64_t bytes, int64_t skipped, std::string_view name) {
  PGauge.MaxValue = bytes * 1000;
  constexpr auto digits = static_cast<int64_t>(ImageLengthDigits);
  const int64_t whole = bytes + skipped;
  part_ = skipped > 0 && bytes > digits ? FilePart{skipped + digits, bytes - digits - 1, whole} : FilePart{0, whole, whole};
  facts_.total = part_.length;
  if (facts_.name.empty()) facts_.name = ShowableName(name);
  facts_.file = true;
  facts_.stage = Stage::Moving;
  Changed();
}

void TTxProgress::BlockTried(int64_t position, int failed_tries) {
  Msg.Caption = failed_tries == 0 ? " " : std::to_string(failed_tries);
  PGauge.Progress = position * 1000;
  BlockN.Caption = "Bytes Sent: " + std::to_string(position);
  facts_.done = FileBytes(part_, position);
  facts_.failed_tries = failed_tries;
  Changed();
}

void TTxProgress::Completed() {
  facts_.stage = Stage::Complete;
  Changed();
}

void TRXProgress::WaitingForTransfer() {
  Caption = "Waiting ...";
  // The pass before, if it moved anything, is over: its end is shown before the next wait.
  if (facts_.stage == Stage::Moving) EndUnfinished();
  facts_.stage = Stage::Waiting;
  facts_.done = 0;
  facts_.total = 0;
  facts_.file = true;
  facts_.where = LinkPortName();
  // What the organiser starts on its own is no answer that begins with a length.
  file_of_ = nullptr;
  part_ = {};
  Changed();
}

void TRXProgress::Connecting() {
  Caption = "Connecting ...";
  facts_.stage = Stage::Calling;
  facts_.where = LinkPortName();
  Changed();
}

void TRXProgress::CommandSent(bool accepted) {
  Label1.Caption = accepted ? "#" : "Send Failed";
  // Set even for a refused command, so that hiding the dialog without Completed ends it as Failed
  // or Cancelled; from Calling it would stay unended.
  facts_.stage = Stage::Moving;
  Changed();
}

void TRXProgress::BlockStored(uint16_t block, std::span<const uint8_t> data, int64_t bytes) {
  Label1.Caption = block < 0xFFFE ? "# " + std::to_string(block) : "";
  const bool first = bytes == static_cast<int64_t>(data.size());
  if (first) part_ = file_of_ != nullptr ? file_of_(data) : FilePart{};
  // A length that the bytes outrun was no length: the total is then not known.
  if (part_.length >= 0 && bytes > part_.whole) part_ = {};
  facts_.total = std::max<int64_t>(part_.length, 0);
  facts_.done = FileBytes(part_, bytes);
  facts_.stage = Stage::Moving;
  Changed();
}

void TRXProgress::BlockRepeated(int count) {
  Label1.Caption = "Sequence # " + std::to_string(count);
  Changed();
}

void TRXProgress::Completed() {
  facts_.stage = Stage::Complete;
  Changed();
}

std::unique_ptr<SendObserver> OpenTransmitDialog(uint8_t& tx_cancel) {
  auto dialog = std::make_unique<TTxProgress>(tx_cancel, MakeProgressView());
  // Written before Show, so that the view's first drawing already has them.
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

std::string CancelledJobText(const JobSummary& job) {
  const bool backup = job.kind == JobKind::Backup;
  // A backup cancelled before its listing came has no count of files yet.
  const std::string files = job.count == 0 ? "no file"
                                           : std::to_string(job.done) + " of " + std::to_string(job.count) +
                                                 (job.count == 1 ? " file" : " files");
  return std::string(backup ? "Backup" : "Restore") + " cancelled: " + files + (backup ? " backed up." : " restored.");
}

void InstallProgressDialogs() {
  SetProgressDialogs(OpenTransmitDialog, OpenReceiveDialog, [](const JobSummary& job) {
    // The note gets a view made just for it, as no dialog is at hand here; a job that was not
    // cancelled says nothing.
    if (CallCancelled()) MakeProgressView()->Note(CancelledJobText(job));
  });
}

}  // namespace tidelnk
