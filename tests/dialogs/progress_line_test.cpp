// The progress dialogs' line on the terminal: what it says, how often it is
// drawn, in place on a terminal and as plain lines elsewhere.
#include "dialogs/progress_line.h"

#include <gtest/gtest.h>

#include "dialogs/progress_dialogs.h"
#include "dialogs/views.h"

namespace tidelnk {
namespace {

struct Output {
  std::string text;
  ProgressLinePrinter Printer(bool in_place, int columns) {
    return ProgressLinePrinter([this](std::string_view s) { text += s; }, in_place, columns);
  }
};

TEST(ProgressLine, TheTransmitLineRedrawsInPlaceWithBytesRateAndTimeLeft) {
  uint8_t cancel = 0;
  TTxProgress tx(cancel, MakeProgressView());
  tx.BlockN.Caption = "Bytes Sent: ";
  tx.Msg.Caption = " ";
  tx.SizeKnown(10240, 0);
  Output out;
  ProgressLinePrinter printer = out.Printer(true, 0);
  printer.Start(tx, 1000);
  EXPECT_EQ(out.text, "\rTransfer Progress  Bytes Sent: 0 of 10240  0%\x1b[K");

  out.text.clear();
  tx.BlockTried(512, 0);
  printer.Update(tx, 1050);
  EXPECT_EQ(out.text, "") << "not again within 100 ms";
  tx.BlockTried(2560, 0);
  printer.Update(tx, 1100);
  EXPECT_EQ(out.text, "\rTransfer Progress  Bytes Sent: 2560 of 10240  25%\x1b[K") << "the pace starts here";

  out.text.clear();
  tx.BlockTried(5120, 2);
  printer.Update(tx, 2100);
  EXPECT_EQ(out.text, "\rTransfer Progress  Bytes Sent: 5120 of 10240  50%  2.6 kB/s  0:02 left  retry 2\x1b[K");

  out.text.clear();
  tx.BlockTried(10240, 0);
  printer.Finish(tx, 2150);
  EXPECT_EQ(out.text, "\rTransfer Progress  Bytes Sent: 10240 of 10240  100%  7.3 kB/s\x1b[K\n");
}

TEST(ProgressLine, AFileImageSendCountsItsSkippedHeaderOnBothSides) {
  // The image's name and blank (12 bytes) are not sent, yet the position counts them.
  uint8_t cancel = 0;
  TTxProgress tx(cancel, MakeProgressView());
  tx.BlockN.Caption = "Bytes Sent: ";
  tx.Msg.Caption = " ";
  tx.SizeKnown(799, 12);
  tx.BlockTried(811, 0);
  Output out;
  ProgressLinePrinter printer = out.Printer(false, 0);
  printer.Finish(tx, 500);
  EXPECT_NE(out.text.find("Bytes Sent: 811 of 811  100%"), std::string::npos) << out.text;
}

TEST(ProgressLine, TheReceiveLineGivesPlainLinesAtMostOnceASecondAndFitsTheTerminal) {
  uint8_t cancel = 0;
  TRXProgress rx(cancel, MakeProgressView());
  rx.WaitingForTransfer();
  Output plain;
  ProgressLinePrinter printer = plain.Printer(false, 0);
  printer.Start(rx, 0);
  rx.BlockStored(1, 512);
  printer.Update(rx, 400);
  rx.BlockStored(2, 1024);
  printer.Update(rx, 1000);
  rx.BlockStored(3, 1536);
  printer.Update(rx, 1500);
  rx.BlockStored(0xFFFF, 1800);
  printer.Finish(rx, 2000);
  EXPECT_EQ(plain.text,
            "Waiting ...\n"
            "Waiting ...  # 2  1024 bytes\n"
            "Waiting ...  1800 bytes  776 B/s\n");

  Output narrow;
  ProgressLinePrinter fitted = narrow.Printer(true, 20);
  fitted.Start(rx, 0);
  EXPECT_EQ(narrow.text, "\rWaiting ...  1800 b\x1b[K") << "one column short of the width, so it never wraps";
}

}  // namespace
}  // namespace tidelnk
