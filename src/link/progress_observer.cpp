/*
 * Hands out progress observers from the installed factories, or silent ones when there are none,
 * and keeps the title and job that transfers run under. Title, current job and factories are
 * single values shared by all callers. A job renames the title for each file; Complete credits the
 * job, then tells the observer. Jobs nest by saving the outer title and job, so they must end in
 * reverse order of creation.
 */
#include "link/progress_observer.h"

#include <utility>

#include "formats/image_header.h"
#include "link/link_state.h"
#include "link/port_factory.h"
#include "platform/comm.h"
#include "settings/settings.h"

namespace tidelnk {
namespace {

class UnseenSend final : public SendObserver {
 public:
  void SizeKnown(int64_t, int64_t, std::string_view) override {}
  void BlockTried(int64_t, int) override {}
  void Completed() override {}
};

class UnseenReceive final : public ReceiveObserver {
 public:
  void Show() override {}
  void WaitingForTransfer() override {}
  void Connecting() override {}
  void CommandSent(bool) override {}
  void BlockStored(uint16_t, std::span<const uint8_t>, int64_t) override {}
  void BlockRepeated(int) override {}
  void Completed() override {}
};

struct Dialogs {
  SendObserverFactory send;
  ReceiveObserverFactory receive;
  JobEndHandler job_ended;
};

Dialogs& Installed() {
  static Dialogs dialogs;
  return dialogs;
}

TransferTitle& Title() {
  static TransferTitle title;
  return title;
}

ProgressJob* current_job = nullptr;

}  // namespace

FilePart FileInImage(std::span<const uint8_t> first_block) {
  const auto header = ParseImageHeader(first_block);
  // Without a header the default result stands, whose lengths of -1 mean not told.
  if (!header) return {};
  return {static_cast<int64_t>(header->header_length), header->length, header->ImageLength()};
}

const TransferTitle& CurrentTitle() { return Title(); }
void SetTitle(TransferTitle title) { Title() = std::move(title); }

ProgressJob::ProgressJob(JobKind kind, int count, int64_t bytes) : outer_title_(Title()), outer_job_(current_job) {
  summary_.kind = kind;
  summary_.count = count;
  share_ = {kind, bytes, 0, platform::EventLoop::Current().Now()};
  current_job = this;
  Title() = {};
}

// The outer job and title are back before the handler runs, so it already sees the state outside
// this job.
ProgressJob::~ProgressJob() {
  current_job = outer_job_;
  Title() = std::move(outer_title_);
  if (Installed().job_ended) Installed().job_ended(summary_);
}

void ProgressJob::NextFile(std::string name, FilePartReader file_of, int64_t bytes) {
  // Adds the previous file's bytes, not this one's: files of 100 and 200 bytes see 0, then 100,
  // before them.
  share_.before += current_bytes_;
  current_bytes_ = bytes;
  const TransferTitle& last = Title();
  // The number continues from the title in force, and the count is copied, so a later SetCount
  // shows from the next file on.
  Title() = {std::move(name), last.number + 1, summary_.count, file_of, share_};
}

void ProgressJob::FileTransferred() {
  const int number = Title().number;
  // Number 0 means no file is named yet; a number equal to counted_ is a repeat of a file already
  // counted.
  if (number == 0 || number == counted_) return;
  counted_ = number;
  ++summary_.done;
}

void Complete(SendObserver& progress) {
  if (current_job != nullptr) current_job->FileTransferred();
  progress.Completed();
}

void Complete(ReceiveObserver& progress) {
  if (current_job != nullptr) current_job->FileTransferred();
  progress.Completed();
}

std::string LinkPortName() {
  const uint16_t com = LinkComNumber(Settings.ComPort);
  return platform::CommDevicePath(com) + " (COM" + std::to_string(com) + ")";
}

void SetProgressDialogs(SendObserverFactory send, ReceiveObserverFactory receive, JobEndHandler job_ended) {
  Installed() = {std::move(send), std::move(receive), std::move(job_ended)};
}

std::unique_ptr<SendObserver> OpenSendProgress() {
  // With a factory installed, clearing the cancel flag is left to what it opens.
  if (Installed().send) return Installed().send(Link.TxCancel);
  Link.TxCancel = 0;
  return std::make_unique<UnseenSend>();
}

std::unique_ptr<ReceiveObserver> OpenReceiveProgress() {
  if (Installed().receive) return Installed().receive(Link.RxCancel);
  Link.RxCancel = 0;
  return std::make_unique<UnseenReceive>();
}

}  // namespace tidelnk
