// How a progress dialog reaches the screen.  A view is told when its dialog is
// shown, changed or hidden, and reads the model's controls itself.
#pragma once

#include <memory>

namespace tidelnk {

class ProgressDialog;

class ProgressView {
 public:
  virtual ~ProgressView() = default;
  virtual void Shown(const ProgressDialog& dialog) = 0;
  virtual void Changed(const ProgressDialog& dialog) = 0;
  virtual void Hidden(const ProgressDialog& dialog) = 0;
};

}  // namespace tidelnk
