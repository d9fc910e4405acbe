// The state of the few controls the dialogs use.  A view draws them; the
// models only hold what the user would see.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tidelnk {

struct TLabel {
  std::string Caption;
};

struct TButton {
  std::string Caption;  // "&" marks the access key
};

// A single-line text field.
struct TEdit {
  std::string Text;
};

struct TCheckBox {
  std::string Caption;
  bool Checked = false;
};

// A drop-down list with an editable text; ItemIndex -1 when no item is selected.
struct TComboBox {
  std::vector<std::string> Items;
  int ItemIndex = -1;
  std::string Text;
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

// Modal results of the dialogs' buttons.
inline constexpr int mrNone = 0;
inline constexpr int mrOk = 1;
inline constexpr int mrCancel = 2;

}  // namespace tidelnk
