// The progress dialogs' models: what the user sees and what Cancel does.
#include <gtest/gtest.h>

#include <functional>

#include "dialogs/progress_dialogs.h"
#include "dialogs/views.h"

namespace tidelnk {
namespace {

TEST(ProgressDialogs, CreatingADialogClearsItsCancelFlagAndCancelSetsIt) {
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

TEST(ProgressDialogs, TheTransmitDialogShowsWhatTheSenderReports) {
  uint8_t cancel = 1;
  auto observer = OpenTransmitDialog(cancel);
  ASSERT_EQ(TxProgress, observer.get());
  const TTxProgress& dialog = *TxProgress;
  EXPECT_EQ(cancel, 0);
  EXPECT_TRUE(dialog.Visible()) << "a send shows its dialog from the start";
  EXPECT_EQ(dialog.BlockN.Caption, "Bytes Sent: ");
  observer->SizeKnown(1000, 0);
  EXPECT_EQ(dialog.PGauge.MaxValue, 1'000'000);
  observer->BlockTried(512, 1);
  EXPECT_EQ(dialog.Msg.Caption, "1");
  EXPECT_EQ(dialog.BlockN.Caption, "Bytes Sent: 512");
  observer->BlockTried(1000, 0);
  EXPECT_EQ(dialog.Msg.Caption, " ") << "the retry count clears once a block is accepted";
  EXPECT_EQ(dialog.BlockN.Caption, "Bytes Sent: 1000");
  EXPECT_EQ(dialog.PGauge.Percent(), 100);
  observer.reset();
  EXPECT_EQ(TxProgress, nullptr);
}

TEST(ProgressDialogs, TheReceiveDialogShowsWhatTheReceiverReports) {
  uint8_t cancel = 1;
  auto observer = OpenReceiveDialog(cancel);
  ASSERT_EQ(RXProgress, observer.get());
  const TRXProgress& dialog = *RXProgress;
  EXPECT_EQ(cancel, 0);
  EXPECT_FALSE(dialog.Visible()) << "shown only when its operation says so";
  EXPECT_EQ(dialog.Label1.Caption, " ") << "a single blank until a status is written";
  const struct {
    std::function<void(ReceiveObserver&)> report;
    const char* label;
  } steps[] = {
      {[](ReceiveObserver& o) { o.CommandSent(false); }, "Send Failed"},
      {[](ReceiveObserver& o) { o.CommandSent(true); }, "#"},
      {[](ReceiveObserver& o) { o.BlockStored(7, 3584); }, "# 7"},
      {[](ReceiveObserver& o) { o.BlockRepeated(2); }, "Sequence # 2"},
      {[](ReceiveObserver& o) { o.BlockStored(0xFFFD, 4000); }, "# 65533"},
      {[](ReceiveObserver& o) { o.BlockStored(0xFFFE, 4100); }, ""},
      {[](ReceiveObserver& o) { o.BlockStored(0xFFFF, 4200); }, ""},
  };
  for (const auto& step : steps) {
    step.report(*observer);
    EXPECT_EQ(dialog.Label1.Caption, step.label);
  }
  EXPECT_EQ(dialog.BytesReceived, 4200);
  observer->WaitingForTransfer();
  EXPECT_EQ(dialog.Caption, "Waiting ...");
  observer->Connecting();
  EXPECT_EQ(dialog.Caption, "Connecting ...");
}

TEST(ProgressDialogs, GaugePercentageStaysInRangeForLargeFiles) {
  TGauge gauge;
  gauge.MaxValue = int64_t{40'000'000} * 1000;  // a 40 MB file in thousandths
  gauge.Progress = int64_t{10'000'000} * 1000;
  EXPECT_EQ(gauge.Percent(), 25);
  gauge.Progress = gauge.MaxValue * 2;
  EXPECT_EQ(gauge.Percent(), 100);
  gauge.MaxValue = 0;
  EXPECT_EQ(gauge.Percent(), 0);
}

}  // namespace
}  // namespace tidelnk
