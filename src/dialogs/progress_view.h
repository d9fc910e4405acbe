// How a progress dialog reaches the screen.  A view is told when its dialog is
// shown, changed or hidden, reads the model's controls and facts itself, and
// presses its Cancel when the person does.
#pragma once

#include <memory>
#include <string_view>

namespace tidelnk {

class ProgressDialog;

class ProgressView {
 public:
  virtual ~ProgressView() = default;
  virtual void Shown(ProgressDialog& dialog) = 0;
  virtual void Changed(ProgressDialog& dialog) = 0;
  virtual void Hidden(ProgressDialog& dialog) = 0;
  // A line for the person beside the dialogs (how far a cancelled job got); views that
  // show no lines let it pass.
  virtual void Note(std::string_view line) = 0;
};

}  // namespace tidelnk
