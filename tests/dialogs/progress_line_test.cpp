// What the terminal view and the windows say of a transfer: the file and its
// place in the job, bytes of the total, rate and time left, or what is awaited
// and where; and how the terminal view draws it: in place on a terminal, one
// line for each file into a file or a pipe, internal exchanges leaving none.
#include "dialogs/progress_line.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "dialogs/progress_dialogs.h"
#include "support/temp_folder.h"

namespace tidelnk {
namespace {

using Step = std::function<void(ProgressDialog&)>;
struct Timed {
  platform::Tick at;
  Step step;
};

TTxProgress& Tx(ProgressDialog& d) { return static_cast<TTxProgress&>(d); }
TRXProgress& Rx(ProgressDialog& d) { return static_cast<TRXProgress&>(d); }

Step Sized(int64_t bytes, int64_t skipped, const char* name) {
  return [=](ProgressDialog& d) { Tx(d).SizeKnown(bytes, skipped, name); };
}
Step Sent(int64_t position, int failed = 0) {
  return [=](ProgressDialog& d) { Tx(d).BlockTried(position, failed); };
}
// A block of 512 bytes whose first byte is `first`, stored with `bytes` received in all.
Step Stored(int64_t bytes, uint8_t first = 0) {
  return [=](ProgressDialog& d) {
    const std::vector<uint8_t> block(512, first);
    Rx(d).BlockStored(1, block, bytes);
  };
}
Step Done() {
  return [](ProgressDialog& d) { d.IsTransmit() ? Tx(d).Completed() : Rx(d).Completed(); };
}
// Hides the dialog with its transfer unfinished: Cancel pressed or not.
Step GoneWith(uint8_t& flag, uint8_t cancelled) {
  return [&flag, cancelled](ProgressDialog& d) {
    flag = cancelled;
    d.Hide();
  };
}

// A length in the first byte of a block, in hundreds of bytes.
FilePart HundredsInFirstByte(std::span<const uint8_t> block) {
  if (block.empty()) return {};
  return {0, block[0] * 100, block[0] * 100};
}
Step Calling() {
  return [](ProgressDialog& d) { Rx(d).Connecting(); };
}
Step Waiting() {
  return [](ProgressDialog& d) { Rx(d).WaitingForTransfer(); };
}
// Nothing new: the view is drawn again as time passes.
Step Unchanged() {
  return [](ProgressDialog&) {};
}

TEST(ProgressLine, SaysWhichFileOfTheJobHowFarItIsHowFastAndHowLongItWillTake) {
  test::ScopedEnv com1("TIDELNK_COM1", "/dev/pts/77");
  uint8_t flag = 0;
  const struct {
    const char* what;
    TransferTitle title;
    bool transmit;
    std::vector<Timed> steps;
    const char* line;
  } cases[] = {
      // An image of 68,314 bytes of its own, sent without its name and blank: its figures
      // count from behind the six length digits, and leave out the end mark.
      {"a file of a job under way", {"SCHEDULE.TXT", 3, 9, nullptr}, true,
       {{0, Sized(68321, 13, "SCHEDULE.TXT")}, {1000, Sent(531)}, {20192, Sent(16403)}},
       "[3/9] SCHEDULE.TXT  16,384 of 68,314 B  23%  827 B/s  1:03 left"},
      {"the same file sent", {"SCHEDULE.TXT", 3, 9, nullptr}, true,
       {{0, Sized(68321, 13, "SCHEDULE.TXT")}, {1000, Sent(531)}, {82984, Sent(68334)}, {82984, Done()}},
       "[3/9] SCHEDULE.TXT  68,314 B  100%  823 B/s  1:22"},
      {"a file of a restore whose bytes are known", {"MEMO.TXT", 2, 3, nullptr, {JobKind::Restore, 10000, 4000, 0}},
       true, {{10000, Sized(2000, 0, "MEMO.TXT")}, {15000, Sent(500)}, {20000, Sent(1000)}},
       "[2/3] MEMO.TXT  1,000 of 2,000 B  50%  100 B/s  0:10 left  (restore 50%, 0:20 left)"},
      {"a file of that restore cancelled", {"MEMO.TXT", 2, 3, nullptr, {JobKind::Restore, 10000, 4000, 0}}, true,
       {{10000, Sized(2000, 0, "MEMO.TXT")}, {15000, Sent(500)}, {16000, GoneWith(flag, 1)}},
       "[2/3] MEMO.TXT  500 of 2,000 B  25%  cancelled  (restore 45%)"},
      {"the last file of that restore sent", {"C.TXT", 3, 3, nullptr, {JobKind::Restore, 10000, 9000, 0}}, true,
       {{20000, Sized(1000, 0, "C.TXT")}, {20500, Sent(500)}, {21000, Sent(1000)}, {21000, Done()}},
       "[3/3] C.TXT  1,000 B  100%  1.0 kB/s  0:01  (restore 100%)"},
      {"a transfer the organiser started, of no total", {}, false,
       {{0, [](ProgressDialog& d) { Rx(d).WaitingForTransfer(); }}, {500, Stored(512)}, {1500, Stored(1536)}},
       "Receiving a file  1,536 B  1.0 kB/s"},
      {"a block tried again", {}, true, {{0, Sized(1000, 0, "MEMO.TXT")}, {100, Sent(512)}, {1100, Sent(512, 2)}},
       "MEMO.TXT  512 of 1,000 B  51%  retry 2"},
      {"a send cancelled", {"MEMO.TXT", 2, 2, nullptr}, true,
       {{0, Sized(1000, 0, "M")}, {400, Sent(300)}, {500, GoneWith(flag, 1)}},
       "[2/2] MEMO.TXT  300 of 1,000 B  30%  cancelled"},
      {"a fetch broken off, its total from its first block, the job's count not known",
       {"ADDRESS.TXT", 1, 0, HundredsInFirstByte}, false, {{0, Stored(512, 17)}, {900, GoneWith(flag, 0)}},
       "[1] ADDRESS.TXT  512 of 1,700 B  30%  failed"},
      {"an empty file", {}, true, {{0, Sized(0, 0, "EMPTY.TXT")}, {40, Done()}}, "EMPTY.TXT  0 B  100%  0:00"},
      {"hours left", {}, true, {{0, Sized(10'000'000, 0, "BIG.BIN")}, {1000, Sent(1000)}, {2000, Sent(2000)}},
       "BIG.BIN  2,000 of 10,000,000 B  0%  1.0 kB/s  2:46:38 left"},
      {"calling", {}, false, {{0, Calling()}, {999, Unchanged()}}, "Calling the organiser on /dev/pts/77 (COM1) ..."},
      {"calling for seconds", {}, false, {{100, Calling()}, {12500, Unchanged()}},
       "Calling the organiser on /dev/pts/77 (COM1) ...  12 s"},
      {"waiting", {}, false, {{0, Waiting()}},
       "Waiting for the organiser on /dev/pts/77 (COM1) ...  Start the transfer on the organiser."},
      {"waiting for over a minute, counted from the wait's start", {}, false,
       {{0, Calling()}, {30000, Waiting()}, {95000, Unchanged()}},
       "Waiting for the organiser on /dev/pts/77 (COM1) ...  1:05  Start the transfer on the organiser."},
      {"waiting again after a file came", {}, false,
       {{0, Waiting()}, {5000, Stored(512)}, {6000, Done()}, {6000, Waiting()}, {8500, Unchanged()}},
       "Waiting for the organiser on /dev/pts/77 (COM1) ...  2 s  Start the transfer on the organiser."},
      {"an internal exchange", {}, false,
       {{0, [](ProgressDialog& d) { Rx(d).CommandSent(true); }}, {300, Stored(1024)}}, "Receiving ...  1,024 B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetTitle(c.title);
    flag = 0;
    std::unique_ptr<ProgressDialog> dialog;
    if (c.transmit) {
      dialog = std::make_unique<TTxProgress>(flag, nullptr);
    } else {
      dialog = std::make_unique<TRXProgress>(flag, nullptr);
    }
    dialog->Show();
    PaceMeter meter;
    for (const auto& timed : c.steps) {
      timed.step(*dialog);
      meter.Observe(dialog->Facts(), timed.at);
    }
    EXPECT_EQ(ProgressLine(DescribeProgress(*dialog, meter), 0), c.line);
  }
  SetTitle({});
}

TEST(ProgressLine, AWaitIsDrawnAgainAtEachWholeSecondOfItAndNotOtherwise) {
  uint8_t flag = 0;
  TRXProgress rx(flag, nullptr);
  rx.Show();
  PaceMeter meter;
  meter.Observe(rx.Facts(), 100);
  EXPECT_EQ(meter.NextWaitSecond(), std::nullopt) << "no wait yet";
  rx.Connecting();
  meter.Observe(rx.Facts(), 200);
  EXPECT_EQ(meter.NextWaitSecond(), 1200u);
  meter.Observe(rx.Facts(), 2500);
  EXPECT_EQ(meter.NextWaitSecond(), 3200u);
  rx.CommandSent(true);
  meter.Observe(rx.Facts(), 2600);
  EXPECT_EQ(meter.NextWaitSecond(), std::nullopt) << "the organiser answered";
}

struct Output {
  std::string text;
  ProgressLinePrinter Printer(bool in_place, int columns) {
    return ProgressLinePrinter([this](std::string_view s) { text += s; }, in_place, columns);
  }
};

// An internal exchange, then a file: what each printer writes.
std::string Played(bool in_place) {
  Output out;
  ProgressLinePrinter printer = out.Printer(in_place, 0);
  uint8_t flag = 0;
  {
    TRXProgress status(flag, nullptr);
    status.Show();
    printer.Start(status, 0);
    status.CommandSent(true);
    printer.Update(status, 10);
    status.BlockStored(0xFFFF, std::vector<uint8_t>(3, '0'), 3);
    printer.Update(status, 60);
    printer.Update(status, 200);
    status.Completed();
    printer.Update(status, 200);
    printer.Finish(status, 210);
  }
  SetTitle({"MEMO.TXT", 1, 1, nullptr});
  TTxProgress send(flag, nullptr);
  send.Show();
  printer.Start(send, 1000);
  // The view is told of every change, as the dialog makes them.
  const struct {
    platform::Tick at;
    Step step;
  } changes[] = {{1000, Sized(700, 0, "M")}, {1500, Sent(512)}, {2000, Sent(700)}, {2000, Done()}};
  for (const auto& change : changes) {
    change.step(send);
    printer.Update(send, change.at);
  }
  printer.Finish(send, 2000);
  SetTitle({});
  return out.text;
}

TEST(ProgressLine, ATerminalSeesTheLineRedrawnInPlaceAndAFileOrAPipeOnlyEachFilesLastLine) {
  EXPECT_EQ(Played(true),
            "\rReceiving ...\x1b[K"
            "\rReceiving ...  3 B\x1b[K"  // not at 60 ms: new figures wait for 100 ms
            "\r\x1b[K"                    // an internal exchange leaves no line
            "\r[1/1] MEMO.TXT  0 B\x1b[K"  // its length not known yet (and then not within 100 ms)
            "\r[1/1] MEMO.TXT  512 of 700 B  73%\x1b[K"
            "\r[1/1] MEMO.TXT  700 of 700 B  100%  376 B/s\x1b[K"
            "\r[1/1] MEMO.TXT  700 B  100%  700 B/s  0:01\x1b[K\n");
  EXPECT_EQ(Played(false), "[1/1] MEMO.TXT  700 B  100%  700 B/s  0:01\n");
}

TEST(ProgressLine, FitsTheTerminalByCharactersNotBytes) {
  Output out;
  ProgressLinePrinter printer = out.Printer(true, 12);
  SetTitle({"\xc9T\xc9.TXT", 0, 0, nullptr});  // "ÉTÉ.TXT" in Latin-1
  uint8_t flag = 0;
  TRXProgress rx(flag, nullptr);
  rx.Show();
  printer.Start(rx, 0);
  SetTitle({});
  EXPECT_EQ(out.text, "\r\xc3\x89T\xc3\x89.TXT  0 \x1b[K") << "eleven characters, one column short of the width";
}

}  // namespace
}  // namespace tidelnk
