// The state of the few controls the dialogs use.  A view draws them; the
// models only hold what the user would see.
#pragma once

#include <cstdint>
#include <string>

namespace tidelnk {

struct TLabel {
  std::string Caption;
};

// A horizontal bar with its percentage as text.  Positions are 64-bit, so that
// a gauge measured in thousandths of bytes never overflows for large files.
struct TGauge {
  int64_t MinValue = 0;
  int64_t MaxValue = 100;
  int64_t Progress = 0;
  // 0..100; 0 while the range is empty.
  int Percent() const {
    const int64_t span = MaxValue - MinValue;
    if (span <= 0) return 0;
    const int64_t done = Progress < MinValue ? 0 : (Progress > MaxValue ? span : Progress - MinValue);
    return static_cast<int>(done * 100 / span);
  }
};

}  // namespace tidelnk
