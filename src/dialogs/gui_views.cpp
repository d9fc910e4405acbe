// The dialogs as windows of the GUI plugin: each view turns its model into
// what the window shows, and what the person does into the model's handlers.
// Modal dialogs wait in the library's loop until a handler closes them, so
// the port and the caller's sources are served meanwhile.
#include <memory>
#include <optional>

#include "dialogs/cancel_request.h"
#include "dialogs/gui_loader.h"
#include "dialogs/progress_dialogs.h"
#include "dialogs/progress_line.h"
#include "dialogs/view_factories.h"
#include "dialogs/wait_ticker.h"
#include "platform/secret_store.h"

namespace tidelnk {
namespace {

void WaitUntilClosed(const std::function<bool()>& closed) { platform::WaitUntil(std::nullopt, closed); }

// Replaces a secret text, wiping the old one first.
void ReplaceSecret(std::string& secret, const std::string& value) {
  // Wiped before the assign, which may move to a new buffer and free the old one with its text
  // still in it.
  platform::WipeSecret(secret.data(), secret.size());
  secret.assign(value);
}

// IsTransmit picks the class for the unchecked casts, so it must answer true for a TTxProgress and
// for nothing else. A receive dialog leaves retries and gauge at their defaults.
gui::ProgressFace FaceOf(const ProgressDialog& dialog, const PaceMeter& meter) {
  gui::ProgressFace face;
  face.transmit = dialog.IsTransmit();
  face.caption = dialog.Caption;
  face.banner = dialog.Label2.Caption;
  if (face.transmit) {
    const auto& tx = static_cast<const TTxProgress&>(dialog);
    face.status = tx.BlockN.Caption;
    face.retries = tx.Msg.Caption;
    face.gauge = tx.PGauge.Percent();
  } else {
    face.status = static_cast<const TRXProgress&>(dialog).Label1.Caption;
  }
  const ProgressText text = DescribeProgress(dialog, meter);
  // The window's title bar shows the caption already.
  if (text.title != dialog.Caption) face.title = text.title;
  face.detail = text.Detail();
  face.percent = text.percent;
  face.job = text.job;
  return face;
}

// Changed has two callers, the dialog with new facts and the ticker as a wait goes on, so both
// take the same path through the meter to the window.
class GuiProgressView final : public ProgressView {
 public:
  explicit GuiProgressView(gui::Plugin& plugin) : plugin_(plugin) {}

  void Shown(ProgressDialog& dialog) override {
    if (window_) return Changed(dialog);
    // The session starts before the window opens and ends after it is gone, so the loop blocks in
    // the plugin's step for as long as there is a window to paint.
    session_.emplace(plugin_);
    meter_.Observe(dialog.Facts(), platform::EventLoop::Current().Now());
    // The cancel handler holds the dialog by reference, which works because the dialog's
    // destructor calls Hide, and that ends in Hidden and takes the window away.
    window_ = plugin_.OpenProgress(FaceOf(dialog, meter_), {[&dialog] { dialog.CancelBtnClick(); }});
    shown_ = &dialog;
    ticker_.Follow(meter_.NextWaitSecond());
  }
  void Changed(ProgressDialog& dialog) override {
    meter_.Observe(dialog.Facts(), platform::EventLoop::Current().Now());
    if (window_) window_->Update(FaceOf(dialog, meter_));
    ticker_.Follow(window_ ? meter_.NextWaitSecond() : std::nullopt);
  }
  void Hidden(ProgressDialog&) override {
    ticker_.Follow(std::nullopt);
    // Cleared before the window goes, so a tick from here on finds no dialog to refresh.
    shown_ = nullptr;
    window_.reset();
    session_.reset();
  }
  // The calling program tells the person what came of the job.
  void Note(std::string_view) override {}

 private:
  gui::Plugin& plugin_;
  // Members are destroyed from the last to the first, so the ticker goes before the window and the
  // window before its session, even without a Hidden.
  std::optional<GuiSession> session_;
  std::unique_ptr<gui::ProgressWindow> window_;
  PaceMeter meter_;
  ProgressDialog* shown_ = nullptr;
  // A wait counts its seconds.
  WaitTicker ticker_{[this] {
    if (shown_ != nullptr) Changed(*shown_);
  }};
};

class GuiPasswordView final : public PasswordView {
 public:
  explicit GuiPasswordView(gui::Plugin& plugin) : plugin_(plugin) {}

  // The dialog sets its result to mrNone before this call. A button changes it, and so does a
  // cancel request through PressCancel, so the wait needs no flag of its own.
  void ShowModal(TPasswordDlg& dialog) override {
    GuiSession session(plugin_);
    gui::PasswordFace face{dialog.Caption, dialog.Label1.Caption, dialog.OKBtn.Caption, dialog.CancelBtn.Caption,
                           dialog.RememberPassword.Caption, dialog.Password.Text, dialog.RememberPassword.Checked};
    // Runs before either button's click: OKBtnClick copies the text and the box into
    // PasswordEntry, so the dialog must hold them by then.
    const auto keep = [&dialog](const std::string& text, bool remember) {
      ReplaceSecret(dialog.Password.Text, text);
      dialog.RememberPassword.Checked = remember;
    };
    const auto window = plugin_.OpenPassword(face, {[&dialog, keep](const std::string& text, bool remember) {
                                                      keep(text, remember);
                                                      dialog.OKBtnClick();
                                                    },
                                                    [&dialog, keep](const std::string& text, bool remember) {
                                                      keep(text, remember);
                                                      dialog.CancelBtnClick();
                                                    }});
    // The face has its own copy of a password typed earlier, wiped here so that it does not stay
    // in memory during the wait.
    platform::WipeSecret(face.text.data(), face.text.size());
    WaitUntilClosed([&dialog] { return dialog.ModalResult() != mrNone; });
  }

 private:
  gui::Plugin& plugin_;
};

gui::MessageKind KindOf(TMsgDlgType type) {
  switch (type) {
    case TMsgDlgType::mtWarning: return gui::MessageKind::Warning;
    case TMsgDlgType::mtError: return gui::MessageKind::Error;
    case TMsgDlgType::mtInformation: return gui::MessageKind::Information;
    case TMsgDlgType::mtConfirmation: return gui::MessageKind::Confirmation;
  }
  return gui::MessageKind::Information;
}

class GuiMessageView final : public MessageView {
 public:
  explicit GuiMessageView(gui::Plugin& plugin) : plugin_(plugin) {}

  // A message has no dialog object to hold a result, so the local closer does: the OK button and a
  // cancel request set the same flag. Declared first, it outlives the registration and the window.
  void ShowModal(const std::string& text, TMsgDlgType type) override {
    struct Closer final : CancelTarget {
      bool closed = false;
      void PressCancel() override { closed = true; }
    } closer;
    GuiSession session(plugin_);
    CancelRegistration up(closer);
    const auto window =
        plugin_.OpenMessage({KindOf(type), MessageCaption(type), text, "OK"}, {[&closer] { closer.closed = true; }});
    WaitUntilClosed([&closer] { return closer.closed; });
  }

 private:
  gui::Plugin& plugin_;
};

class GuiConfigView final : public ConfigView {
 public:
  explicit GuiConfigView(gui::Plugin& plugin) : plugin_(plugin) {}

  void ShowModal(TForm1& form) override {
    GuiSession session(plugin_);
    bool closed = false;
    // Null until OpenConfig has returned: an event raised before that changes the form without an
    // Update.
    gui::ConfigWindow* shown = nullptr;
    gui::ConfigEvents events;
    events.model_changed = [&form](int index, const std::string& text) {
      Choose(form.cmbModel, index, text);
      form.cmbModelChange();
    };
    events.port_changed = [&form, &shown](int index, const std::string& text) {
      Choose(form.cmbComPort, index, text);
      // Both form calls come before the face is built, since Update shows the form as it is at
      // that moment.
      form.cmbComPortChange();
      form.ShowDevices();
      if (shown != nullptr) shown->Update(FaceOf(form));
    };
    events.device_changed = [&form, &shown](int index, const std::string& text) {
      form.cmbDevice.ItemIndex = index;
      form.cmbDevice.Text = text;
      form.cmbDeviceChange();
      if (shown != nullptr) shown->Update(FaceOf(form));
    };
    events.ok = [&form, &closed] {
      form.Button1Click();
      closed = true;
    };
    const auto window = plugin_.OpenConfig(FaceOf(form), std::move(events));
    shown = window.get();
    WaitUntilClosed([&closed] { return closed; });
  }

 private:
  // The braces fill ConfigFace by position, so their order must match its declaration; two swapped
  // strings would still compile. The ports start empty because their captions are made one by one
  // below.
  static gui::ConfigFace FaceOf(const TForm1& form) {
    gui::ConfigFace face{form.Caption, form.Label1.Caption, form.Label2.Caption, form.Button1.Caption,
                         form.cmbModel.Items, {}, form.cmbModel.ItemIndex, form.cmbModel.Text,
                         form.cmbComPort.ItemIndex, form.cmbComPort.Text, form.PortProblem,
                         form.Label3.Caption, form.cmbDevice.Items, form.cmbDevice.ItemIndex, form.cmbDevice.Text,
                         form.DeviceNote()};
    for (size_t i = 0; i < form.cmbComPort.Items.size(); ++i) face.ports.push_back(form.PortCaption(i));
    return face;
  }

  // The combo box's state as the person left it: an item picked gives its caption (without
  // the device shown beside it), an edited text no item.
  static void Choose(TComboBox& box, int index, const std::string& text) {
    // With three items, index 1 selects the second and takes its stored caption, whatever text was
    // passed; index -1 or 3 gives ItemIndex -1 and the text as typed.
    const bool item = index >= 0 && index < static_cast<int>(box.Items.size());
    box.ItemIndex = item ? index : -1;
    box.Text = item ? box.Items[static_cast<size_t>(index)] : text;
  }

  gui::Plugin& plugin_;
};

// Takes a plain function pointer, so the lambdas passed in cannot capture, and callers name View
// because it cannot be deduced from a lambda.
template <typename View>
std::unique_ptr<View> IfLoaded(std::unique_ptr<View> (*make)(gui::Plugin&)) {
  gui::Plugin* plugin = GuiPlugin();
  return plugin != nullptr ? make(*plugin) : nullptr;
}

}  // namespace

// Asking has an effect: the first call loads the plugin and makes the calling thread the owner of
// its windows.
bool GuiLoads() { return GuiPlugin() != nullptr; }

// Null when GuiPlugin gives none. The lambda spells out its return type because a unique_ptr to
// the derived class would not match the pointer type that IfLoaded takes.
std::unique_ptr<ProgressView> MakeGuiProgressView() {
  return IfLoaded<ProgressView>([](gui::Plugin& p) -> std::unique_ptr<ProgressView> { return std::make_unique<GuiProgressView>(p); });
}
std::unique_ptr<PasswordView> MakeGuiPasswordView() {
  return IfLoaded<PasswordView>([](gui::Plugin& p) -> std::unique_ptr<PasswordView> { return std::make_unique<GuiPasswordView>(p); });
}
std::unique_ptr<MessageView> MakeGuiMessageView() {
  return IfLoaded<MessageView>([](gui::Plugin& p) -> std::unique_ptr<MessageView> { return std::make_unique<GuiMessageView>(p); });
}
std::unique_ptr<ConfigView> MakeGuiConfigView() {
  return IfLoaded<ConfigView>([](gui::Plugin& p) -> std::unique_ptr<ConfigView> { return std::make_unique<GuiConfigView>(p); });
}

}  // namespace tidelnk
