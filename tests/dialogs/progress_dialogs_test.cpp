// The progress dialogs' models: what the user sees and what Cancel does.
#include <gtest/gtest.h>

#include "dialogs/progress_dialogs.h"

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

TEST(ProgressDialogs, StartWithTheirDesignedTexts) {
  uint8_t flag = 0;
  TTxProgress tx(flag, MakeProgressView());
  TRXProgress rx(flag, MakeProgressView());
  EXPECT_EQ(tx.Caption, "Transfer Progress");
  EXPECT_EQ(rx.Caption, "Receiving ...");
  EXPECT_EQ(rx.Label1.Caption, " ");
  EXPECT_EQ(tx.Label2.Caption, "Tidelink DLL V1.0");
  EXPECT_EQ(tx.PGauge.MaxValue, 100);
  EXPECT_FALSE(rx.Visible());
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
