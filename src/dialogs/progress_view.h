// How a progress dialog reaches the screen.  A view is told when its dialog is
// shown, changed or hidden, reads the model's controls itself, and presses its
// Cancel when the person does.
#pragma once

#include <memory>

namespace tidelnk {

class ProgressDialog;

class ProgressView {
 public:
  virtual ~ProgressView() = default;
  virtual void Shown(ProgressDialog& dialog) = 0;
  virtual void Changed(ProgressDialog& dialog) = 0;
  virtual void Hidden(ProgressDialog& dialog) = 0;
};

}  // namespace tidelnk
