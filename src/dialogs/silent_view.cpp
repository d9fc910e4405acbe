// The silent views: nothing is drawn, a password dialog answers Cancel, a
// message dialog is closed at once, and the configuration dialog as its one
// button closes it (Ok, which saves the settings).  For scripts and tests
// (TIDELNK_UI=none) and wherever no other view is available.
#include <memory>

#include "dialogs/view_factories.h"

namespace tidelnk {
namespace {

class SilentProgressView final : public ProgressView {
 public:
  void Shown(ProgressDialog&) override {}
  void Changed(ProgressDialog&) override {}
  void Hidden(ProgressDialog&) override {}
  void Note(std::string_view) override {}
};

class SilentPasswordView final : public PasswordView {
 public:
  void ShowModal(TPasswordDlg& dialog) override { dialog.CancelBtnClick(); }
};

class SilentMessageView final : public MessageView {
 public:
  void ShowModal(const std::string&, TMsgDlgType) override {}
};

class SilentConfigView final : public ConfigView {
 public:
  void ShowModal(TForm1& form) override { form.Button1Click(); }
};

}  // namespace

std::unique_ptr<ProgressView> MakeSilentProgressView() { return std::make_unique<SilentProgressView>(); }
std::unique_ptr<PasswordView> MakeSilentPasswordView() { return std::make_unique<SilentPasswordView>(); }
std::unique_ptr<MessageView> MakeSilentMessageView() { return std::make_unique<SilentMessageView>(); }
std::unique_ptr<ConfigView> MakeSilentConfigView() { return std::make_unique<SilentConfigView>(); }

}  // namespace tidelnk
