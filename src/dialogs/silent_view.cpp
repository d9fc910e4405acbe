// The silent views: nothing is drawn, a password dialog answers Cancel and a
// message dialog is closed at once.  For scripts and tests (TIDELNK_UI=none)
// and wherever no other view is available.
#include <memory>
#include <optional>

#include "dialogs/views.h"

namespace tidelnk {
namespace {

class SilentProgressView final : public ProgressView {
 public:
  void Shown(const ProgressDialog&) override {}
  void Changed(const ProgressDialog&) override {}
  void Hidden(const ProgressDialog&) override {}
};

class SilentPasswordView final : public PasswordView {
 public:
  void ShowModal(TPasswordDlg& dialog) override { dialog.CancelBtnClick(); }
};

class SilentMessageView final : public MessageView {
 public:
  void ShowModal(const std::string&, TMsgDlgType) override {}
};

std::optional<DialogViews>& TestViews() {
  static std::optional<DialogViews> views;
  return views;
}

}  // namespace

void SetDialogViewsForTesting(std::optional<DialogViews> views) { TestViews() = std::move(views); }

std::unique_ptr<ProgressView> MakeProgressView() {
  if (TestViews() && TestViews()->progress) return TestViews()->progress();
  return std::make_unique<SilentProgressView>();
}

std::unique_ptr<PasswordView> MakePasswordView() {
  if (TestViews() && TestViews()->password) return TestViews()->password();
  return std::make_unique<SilentPasswordView>();
}

std::unique_ptr<MessageView> MakeMessageView() {
  if (TestViews() && TestViews()->message) return TestViews()->message();
  return std::make_unique<SilentMessageView>();
}

}  // namespace tidelnk
