// The progress dialogs' models: what the user sees, what Cancel does, and the
// facts of the transfer (its file, its place in the job, its bytes and how it
// ended) that the views show besides the controls.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "dialogs/progress_dialogs.h"
#include "dialogs/views.h"
#include "formats/image_header.h"
#include "support/virtual_clock.h"

namespace tidelnk {
namespace {

// The span points into the string and copies nothing, so the string must live as long as the span
// is used.
std::span<const uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Keeps the stage of every change the dialog shows.
class StageLog final : public ProgressView {
 public:
  // The vector belongs to the test and must outlive the dialog, since the last stage can be added
  // while the dialog is being destroyed.
  explicit StageLog(std::vector<Stage>& stages) : stages_(stages) {}
  void Shown(ProgressDialog& dialog) override { stages_.push_back(dialog.Facts().stage); }
  // Many changes within one stage leave a single entry, so the log reads as a list of transitions.
  // Shown adds its stage without this comparison.
  void Changed(ProgressDialog& dialog) override {
    if (stages_.empty() || stages_.back() != dialog.Facts().stage) stages_.push_back(dialog.Facts().stage);
  }
  void Hidden(ProgressDialog&) override {}
  void Note(std::string_view) override {}

 private:
  std::vector<Stage>& stages_;
};

class ProgressDialogs : public ::testing::Test {
 protected:
  // The title and the dialog openers are global, so they are put back to empty here; otherwise a
  // title set by one test would name the next test's dialogs.
  void TearDown() override {
    SetTitle({});
    SetProgressDialogs({}, {});
  }
};

// Both flags start at 1, so reading 0 afterwards shows that the constructors cleared them. The
// second click on tx checks that Cancel sets the flag to 1 and neither toggles nor counts, and rx
// is cancelled without having been shown.
TEST_F(ProgressDialogs, CreatingADialogClearsItsCancelFlagAndCancelSetsIt) {
  uint8_t tx_cancel = 1;
  uint8_t rx_cancel = 1;
  {
    TTxProgress tx(tx_cancel, MakeProgressView());
    TRXProgress rx(rx_cancel, MakeProgressView());
    EXPECT_EQ(tx_cancel, 0);
    EXPECT_EQ(rx_cancel, 0);
    EXPECT_EQ(TxProgress, &tx);
    EXPECT_EQ(RXProgress, &rx);
    tx.Show();
    tx.CancelBtnClick();
    tx.CancelBtnClick();
    rx.CancelBtnClick();
    EXPECT_EQ(tx_cancel, 1);
    EXPECT_EQ(rx_cancel, 1);
    EXPECT_TRUE(tx.Visible()) << "Cancel changes nothing on screen";
  }
  EXPECT_EQ(tx_cancel, 1) << "the flag outlives its dialog";
  EXPECT_EQ(TxProgress, nullptr);
  EXPECT_EQ(RXProgress, nullptr);
}

TEST_F(ProgressDialogs, TheTransmitDialogShowsWhatTheSenderReports) {
  uint8_t cancel = 1;
  // The observer owns the dialog and TxProgress only points at it. After observer.reset() the
  // reference below dangles, so the last check looks at the pointer alone.
  auto observer = OpenTransmitDialog(cancel);
  ASSERT_EQ(TxProgress, observer.get());
  const TTxProgress& dialog = *TxProgress;
  EXPECT_EQ(cancel, 0);
  EXPECT_TRUE(dialog.Visible()) << "a send shows its dialog from the start";
  EXPECT_EQ(dialog.BlockN.Caption, "Bytes Sent: ");
  observer->SizeKnown(1000, 0, "MEMO.TXT");
  // The gauge counts in thousandths of a byte: 1000 bytes give 1000 * 1000.
  EXPECT_EQ(dialog.PGauge.MaxValue, 1'000'000);
  // The arguments are the position in the file and the number of failed tries for the block; a
  // nonzero count is what Msg shows.
  observer->BlockTried(512, 1);
  EXPECT_EQ(dialog.Msg.Caption, "1");
  EXPECT_EQ(dialog.BlockN.Caption, "Bytes Sent: 512");
  EXPECT_EQ(dialog.Facts().failed_tries, 1);
  observer->BlockTried(1000, 0);
  EXPECT_EQ(dialog.Msg.Caption, " ") << "the retry count clears once a block is accepted";
  EXPECT_EQ(dialog.BlockN.Caption, "Bytes Sent: 1000");
  EXPECT_EQ(dialog.PGauge.Percent(), 100);
  EXPECT_EQ(dialog.Facts().stage, Stage::Moving);
  observer->Completed();
  EXPECT_EQ(dialog.Facts().stage, Stage::Complete);
  observer.reset();
  EXPECT_EQ(TxProgress, nullptr);
}

TEST_F(ProgressDialogs, TheReceiveDialogShowsWhatTheReceiverReports) {
  uint8_t cancel = 1;
  auto observer = OpenReceiveDialog(cancel);
  ASSERT_EQ(RXProgress, observer.get());
  const TRXProgress& dialog = *RXProgress;
  EXPECT_EQ(cancel, 0);
  EXPECT_FALSE(dialog.Visible()) << "shown only when its operation says so";
  EXPECT_EQ(dialog.Label1.Caption, " ") << "a single blank until a status is written";
  const std::string block(512, 'x');
  // The steps run in order on one dialog, each label replacing the last. Sequence numbers are
  // shown unsigned, so 0xFFFD reads 65533, while 0xFFFE and 0xFFFF blank the label.
  const struct {
    std::function<void(ReceiveObserver&)> report;
    const char* label;
  } steps[] = {
      {[](ReceiveObserver& o) { o.CommandSent(false); }, "Send Failed"},
      {[](ReceiveObserver& o) { o.CommandSent(true); }, "#"},
      {[&](ReceiveObserver& o) { o.BlockStored(7, Bytes(block), 3584); }, "# 7"},
      {[](ReceiveObserver& o) { o.BlockRepeated(2); }, "Sequence # 2"},
      {[&](ReceiveObserver& o) { o.BlockStored(0xFFFD, Bytes(block), 4000); }, "# 65533"},
      {[&](ReceiveObserver& o) { o.BlockStored(0xFFFE, Bytes(block), 4100); }, ""},
      {[&](ReceiveObserver& o) { o.BlockStored(0xFFFF, Bytes(block), 4200); }, ""},
  };
  for (const auto& step : steps) {
    step.report(*observer);
    EXPECT_EQ(dialog.Label1.Caption, step.label);
  }
  // The last argument of BlockStored is the running total and not an increment, so done is the
  // 4200 of the last step; blocks with a blank label count too.
  EXPECT_EQ(dialog.Facts().done, 4200);
  observer->WaitingForTransfer();
  EXPECT_EQ(dialog.Caption, "Waiting ...");
  observer->Connecting();
  EXPECT_EQ(dialog.Caption, "Connecting ...");
}

TEST_F(ProgressDialogs, GaugePercentageStaysInRangeForLargeFiles) {
  TGauge gauge;
  // The cast comes before the multiplication because 40,000,000 * 1000 does not fit in 32 bits.
  gauge.MaxValue = int64_t{40'000'000} * 1000;  // a 40 MB file in thousandths
  gauge.Progress = int64_t{10'000'000} * 1000;
  EXPECT_EQ(gauge.Percent(), 25);
  // Progress past the maximum is held at 100 percent, and a maximum of 0 gives 0 percent instead
  // of a division by zero.
  gauge.Progress = gauge.MaxValue * 2;
  EXPECT_EQ(gauge.Percent(), 100);
  gauge.MaxValue = 0;
  EXPECT_EQ(gauge.Percent(), 0);
}

// A length in the first byte of a block, in hundreds of bytes, of a transfer that is all
// file; not told for a block of none.
FilePart HundredsInFirstByte(std::span<const uint8_t> block) {
  if (block.empty()) return {};
  return {0, block[0] * 100, block[0] * 100};
}

TEST_F(ProgressDialogs, ADialogTakesTheTitleInForceOrNamesTheFileByWhatItCarries) {
  const std::string says_1700(512, 17);
  const std::string says_300(512, 3);  // and 1,024 bytes come
  struct Expected {
    std::string name;
    int number, count;
    int64_t done, total;
    bool file;
  };
  const struct {
    const char* what;
    TransferTitle title;
    bool transmit;
    const char* carried;  // the send's own name
    std::vector<std::string> blocks;
    Expected expected;
  } cases[] = {
      {"a send names itself", {}, true, "MEMO.TXT", {}, {"MEMO.TXT", 0, 0, 0, 1000, true}},
      {"a job's name goes first", {"SCHEDULE.TXT", 3, 9, nullptr}, true, "SCHED", {},
       {"SCHEDULE.TXT", 3, 9, 0, 1000, true}},
      {"an unnamed answer is internal", {}, false, "", {says_1700}, {"", 0, 0, 512, 0, false}},
      {"the first block gives the total", {"ADDRESS.TXT", 1, 2, HundredsInFirstByte}, false, "",
       {says_1700, says_300}, {"ADDRESS.TXT", 1, 2, 1024, 1700, true}},
      {"a total that the bytes outrun is none", {"LIAR.TXT", 0, 0, HundredsInFirstByte}, false, "",
       {says_300, says_1700}, {"LIAR.TXT", 0, 0, 1024, 0, true}},
      {"a name cannot move the terminal", {"\x1b[2J\tCAF\xc9\x9b", 0, 0, nullptr}, false, "", {},
       {"?[2J?CAF\xc3\x89?", 0, 0, 0, 0, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetTitle(c.title);
    uint8_t cancel = 0;
    TransferFacts facts;
    if (c.transmit) {
      TTxProgress tx(cancel, nullptr);
      tx.SizeKnown(1000, 0, c.carried);
      facts = tx.Facts();
    } else {
      TRXProgress rx(cancel, nullptr);
      int64_t bytes = 0;
      for (const auto& block : c.blocks) rx.BlockStored(1, Bytes(block), bytes += static_cast<int64_t>(block.size()));
      facts = rx.Facts();
    }
    EXPECT_EQ(facts.name, c.expected.name);
    EXPECT_EQ(facts.number, c.expected.number);
    EXPECT_EQ(facts.count, c.expected.count);
    EXPECT_EQ(facts.done, c.expected.done);
    EXPECT_EQ(facts.total, c.expected.total);
    EXPECT_EQ(facts.file, c.expected.file);
  }
}

TEST_F(ProgressDialogs, TheFiguresCountTheFileNotItsImage) {
  // MEMO.TXT of 1,000 bytes: a header of 15 ("MEMO.TXT 0E8030"... its name, a blank and
  // six digits), the file, and the end mark: 1,016 bytes, of which a send leaves out the 9
  // of the name and its blank.
  std::vector<uint8_t> content(1000);
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>('a' + i % 26);
  const std::vector<uint8_t> image = BuildImage("MEMO.TXT", content);
  ASSERT_EQ(image.size(), 1016u);
  const std::span<const uint8_t> whole(image);
  struct Seen {
    int64_t done, total;
  };
  const struct {
    const char* what;
    bool transmit;
    FilePartReader file_of;  // for a receive
    std::span<const uint8_t> received;
    int64_t bytes, skipped;  // for a send: what the sender reports
    std::vector<int64_t> steps;  // bytes received, or positions sent
    std::vector<Seen> seen;
  } cases[] = {
      {"an image received", false, FileInImage, whole, 0, 0, {512, 1016}, {{497, 1000}, {1000, 1000}}},
      {"an image sent without its name", true, nullptr, {}, 1007, 9, {512, 1016}, {{497, 1000}, {1000, 1000}}},
      {"a plain file sent", true, nullptr, {}, 700, 0, {512, 700}, {{512, 700}, {700, 700}}},
      {"an answer that is no image", false, FileInImage, std::span(content), 0, 0, {512, 1000},
       {{512, 0}, {1000, 0}}},
      {"an answer that runs on past its image", false, FileInImage, whole, 0, 0, {512, 1016, 1528},
       {{497, 1000}, {1000, 1000}, {1528, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetTitle({"MEMO.TXT", 0, 0, c.file_of});
    uint8_t cancel = 0;
    std::unique_ptr<ProgressDialog> dialog;
    if (c.transmit) {
      auto tx = std::make_unique<TTxProgress>(cancel, nullptr);
      tx->SizeKnown(c.bytes, c.skipped, "MEMO.TXT");
      dialog = std::move(tx);
    } else {
      dialog = std::make_unique<TRXProgress>(cancel, nullptr);
    }
    int64_t before = 0;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      if (c.transmit) {
        static_cast<TTxProgress&>(*dialog).BlockTried(c.steps[i], 0);
      } else {
        const size_t from = static_cast<size_t>(before);
        const auto block = from < c.received.size() ? c.received.subspan(from, std::min<size_t>(512, c.received.size() - from))
                                                    : std::span(content).first(512);
        static_cast<TRXProgress&>(*dialog).BlockStored(1, block, c.steps[i]);
      }
      before = c.steps[i];
      EXPECT_EQ(dialog->Facts().done, c.seen[i].done) << "after " << c.steps[i];
      EXPECT_EQ(dialog->Facts().total, c.seen[i].total) << "after " << c.steps[i];
    }
  }
}

TEST_F(ProgressDialogs, AnUnfinishedTransferEndsFailedOrCancelledAndEachWaitStartsAnew) {
  const std::string block(512, 'b');
  for (const uint8_t cancelled : {0, 1}) {
    SCOPED_TRACE(cancelled ? "cancelled" : "failed");
    const Stage end = cancelled ? Stage::Cancelled : Stage::Failed;
    std::vector<Stage> sent;
    {
      uint8_t flag = 0;
      TTxProgress tx(flag, std::make_unique<StageLog>(sent));
      tx.Show();
      tx.SizeKnown(2048, 0, "BIG.BIN");
      tx.BlockTried(512, 0);
      // The flag is set directly, with no click. The dialog is then destroyed while still moving,
      // and the flag decides whether its view sees Cancelled or Failed.
      flag = cancelled;
    }
    EXPECT_EQ(sent, (std::vector<Stage>{Stage::Idle, Stage::Moving, end}));

    std::vector<Stage> waited;
    uint8_t flag = 0;
    TRXProgress rx(flag, std::make_unique<StageLog>(waited));
    // The wait begins before Show, yet the log holds one Waiting: a dialog not yet shown tells its
    // view nothing, and Shown then adds the stage.
    rx.WaitingForTransfer();
    rx.Show();
    rx.BlockStored(1, Bytes(block), 512);
    flag = cancelled;
    // A new wait first closes the unfinished pass, reading the flag for how it ended, and then
    // starts again from 0 bytes. The flag stays set in the cancelled round, but the second pass
    // still ends Complete because Completed is reported.
    rx.WaitingForTransfer();
    EXPECT_EQ(rx.Facts().done, 0) << "the next pass counts from nothing";
    rx.BlockStored(1, Bytes(block), 512);
    rx.Completed();
    EXPECT_EQ(waited, (std::vector<Stage>{Stage::Waiting, Stage::Moving, end, Stage::Waiting, Stage::Moving,
                                          Stage::Complete}));
  }
}

TEST_F(ProgressDialogs, AJobNumbersItsFilesCountsThoseThatCameAndGivesTheOuterTitleBack) {
  std::optional<JobSummary> ended;
  // OpenReceiveProgress goes through the opener given here, which is what makes RXProgress usable
  // in the loop. The third argument receives the job's summary.
  SetProgressDialogs(OpenTransmitDialog, OpenReceiveDialog, [&](const JobSummary& job) { ended = job; });
  SetTitle({"OUTER.TXT", 0, 0, nullptr});
  {
    ProgressJob job(JobKind::Backup, 0);
    EXPECT_TRUE(CurrentTitle().name.empty()) << "the job's own exchanges are internal until a file is named";
    // The job starts with a count of 0, and the number of files may be given later, before the
    // first is named.
    job.SetCount(3);
    const struct {
      const char* name;
      int completions;  // a file fetched again after a damaged image completes twice
    } files[] = {{"A.TXT", 1}, {"B.TXT", 2}, {"C.TXT", 0}};
    int number = 0;
    for (const auto& file : files) {
      job.NextFile(file.name);
      ++number;
      // A file with no completions still gets one pass, so C.TXT opens a dialog that never
      // completes. On B.TXT's second pass the number must stay 2, since NextFile is not called
      // again.
      for (int i = 0; i < std::max(file.completions, 1); ++i) {
        auto progress = OpenReceiveProgress();
        EXPECT_EQ(RXProgress->Facts().name, file.name);
        EXPECT_EQ(RXProgress->Facts().number, number);
        EXPECT_EQ(RXProgress->Facts().count, 3);
        if (file.completions > 0) Complete(*progress);
      }
    }
  }
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->kind, JobKind::Backup);
  // Files are counted, not completions: A.TXT and B.TXT make 2, although Complete ran three times.
  EXPECT_EQ(ended->done, 2);
  EXPECT_EQ(ended->count, 3);
  EXPECT_EQ(CurrentTitle().name, "OUTER.TXT");
}

TEST_F(ProgressDialogs, AJobOfKnownBytesGivesEachFileItsShare) {
  test::VirtualClock clock(5000);
  test::UseVirtualClock use(clock);
  ProgressJob job(JobKind::Restore, 3, 1000);
  clock.Advance(700);
  const struct {
    const char* name;
    int64_t bytes;
    int64_t before;
  } files[] = {{"A.TXT", 300, 0}, {"B.TXT", 600, 300}, {"C.TXT", 100, 900}};
  for (const auto& file : files) {
    job.NextFile(file.name, nullptr, file.bytes);
    uint8_t cancel = 0;
    TTxProgress dialog(cancel, nullptr);
    EXPECT_EQ(dialog.Facts().job.kind, JobKind::Restore);
    EXPECT_EQ(dialog.Facts().job.total, 1000);
    EXPECT_EQ(dialog.Facts().job.before, file.before) << file.name;
    EXPECT_EQ(dialog.Facts().job.started, 5000u) << "timed from the job's start, not the file's";
  }
}

// The noun follows the count, so "0 of 1" takes "file", and a count of 0, not known, drops the
// "of" part altogether.
TEST_F(ProgressDialogs, ACancelledJobSaysHowManyFilesWereDone) {
  const struct {
    JobSummary job;
    const char* text;
  } cases[] = {
      {{JobKind::Backup, 2, 9}, "Backup cancelled: 2 of 9 files backed up."},
      {{JobKind::Restore, 0, 1}, "Restore cancelled: 0 of 1 file restored."},
      {{JobKind::Backup, 0, 0}, "Backup cancelled: no file backed up."},
  };
  for (const auto& c : cases) EXPECT_EQ(CancelledJobText(c.job), c.text);
}

}  // namespace
}  // namespace tidelnk
