// The modal dialogs at a shell, on /dev/tty: the password as a masked prompt
// with the remember question, a message as a line on stderr and a key press,
// the configuration as a short menu.  Without a terminal they act as the
// silent views do.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "dialogs/cancel_request.h"
#include "dialogs/password_keys.h"
#include "dialogs/terminal_prompt.h"
#include "dialogs/view_factories.h"
#include "platform/secret_store.h"

namespace tidelnk {
namespace {

using Kind = platform::TerminalMode::Kind;

// Room enough in `secret` that typing never moves it, leaving an unwiped copy behind.
void MakeRoom(std::string& secret) {
  constexpr size_t room = 256;
  if (secret.capacity() >= room) return;
  // A fresh string takes the text because growing `secret` itself would free its old block with
  // the characters still in it.
  std::string roomy;
  roomy.reserve(room);
  roomy = secret;
  // Wiped before the swap: afterwards the old block belongs to `roomy`, whose destructor frees it
  // without clearing it.
  platform::WipeSecret(secret.data(), secret.size());
  secret.swap(roomy);
}

// PasswordKeys works directly on the dialog's text and remember box, so nothing is copied back
// when typing ends; its state only decides which button is pressed.
class TerminalPasswordView final : public PasswordView {
 public:
  void ShowModal(TPasswordDlg& dialog) override {
    TerminalPrompt prompt(Kind::Keys);
    // With no terminal to ask at, the dialog is cancelled at once, so the caller gets a result
    // instead of a wait that nobody could end.
    if (!prompt.Available()) {
      dialog.CancelBtnClick();
      return;
    }
    platform::InterruptHandler interrupt(RequestCancel);
    // A prompt starts empty at each showing: the text of a refused try, which the prompt
    // cannot show, would be typed onto.
    platform::WipeSecret(dialog.Password.Text.data(), dialog.Password.Text.size());
    dialog.Password.Text.clear();
    // Has to come before PasswordKeys is given the text. clear() keeps the capacity, so a string
    // made roomy at an earlier showing is left as it is.
    MakeRoom(dialog.Password.Text);
    PasswordKeys keys(dialog.Password.Text, dialog.RememberPassword.Checked);
    prompt.Write(keys.Opening());
    // The buttons are not tested here, only ModalResult, so a result set by a source served from
    // the loop ends the prompt just as a typed key does.
    prompt.ReadUntil(
        [&](std::string_view typed) {
          prompt.Write(keys.Feed(typed));
          if (keys.state() == PasswordKeys::State::Unlocked) dialog.OKBtnClick();
          if (keys.state() == PasswordKeys::State::Cancelled) dialog.CancelBtnClick();
        },
        [&] { return dialog.ModalResult() != mrNone; });
    // Closed by a cancel request (Ctrl-C) or by a terminal that went: end the prompt's line.
    if (keys.state() == PasswordKeys::State::Password || keys.state() == PasswordKeys::State::Remember) {
      prompt.Write("\n");
      // A cancel request has already set a result by now. Without one the terminal went away, and
      // Cancel is pressed here so that the dialog never returns undecided.
      if (dialog.ModalResult() == mrNone) dialog.CancelBtnClick();
    }
  }
};

class TerminalMessageView final : public MessageView {
 public:
  void ShowModal(const std::string& text, TMsgDlgType type) override {
    const std::string line = MessageCaption(type) + ": " + text + "\n";
    // Written to stderr before the terminal is tried, so the message is reported even when there
    // is nobody to press a key.
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    TerminalPrompt prompt(Kind::Keys);
    if (!prompt.Available()) return;
    // A key press and a cancel request both end in this one flag, which is all that the wait looks
    // at.
    struct Closer final : CancelTarget {
      bool closed = false;
      void PressCancel() override { closed = true; }
    } closer;
    // Declared after `closer` and before the handler: on return the handler goes first, then the
    // registration, and only then the target that it refers to.
    CancelRegistration up(closer);
    platform::InterruptHandler interrupt(RequestCancel);
    prompt.Write("Press a key to go on ");
    prompt.ReadUntil([&](std::string_view) { closer.closed = true; }, [&] { return closer.closed; });
    prompt.Write("\n");
  }
};

// The menu: the models, the ports (each with its device, and whether it is missing), and
// the serial ports that are there, to be the device of the port chosen.  A line typed is
// the number of a choice, a device's path, or nothing for Ok.
class TerminalConfigView final : public ConfigView {
 public:
  void ShowModal(TForm1& form) override {
    TerminalPrompt prompt(Kind::Lines);
    if (!prompt.Available()) return MakeSilentConfigView()->ShowModal(form);
    prompt.Write(form.Caption + "\n");
    for (size_t i = 0; i < form.cmbModel.Items.size(); ++i) {
      prompt.Write("  " + std::to_string(i + 1) + "  " + form.cmbModel.Items[i] + "\n");
    }
    const size_t first_port = form.cmbModel.Items.size() + 1;
    for (size_t i = 0; i < form.cmbComPort.Items.size(); ++i) {
      prompt.Write("  " + std::to_string(first_port + i) + "  " + form.PortCaption(i) + "\n");
    }
    std::vector<std::string> listed = form.cmbDevice.Items;
    prompt.Write(Devices(form, listed));
    prompt.Write(State(form) + Question(form, listed));
    std::string line;
    bool closed = false;
    prompt.ReadUntil(
        [&](std::string_view typed) {
          for (const char c : typed) {
            if (c != '\n') {
              line += c;
              continue;
            }
            closed = Choose(form, line, listed);
            line.clear();
            if (closed) return;
            // The devices that are there may have changed meanwhile: the numbers follow them.
            if (form.cmbDevice.Items != listed) {
              listed = form.cmbDevice.Items;
              prompt.Write(Devices(form, listed));
            }
            prompt.Write(State(form) + Question(form, listed));
          }
        },
        [&] { return closed; });
  }

 private:
  static size_t FirstDevice(const TForm1& form) { return form.cmbModel.Items.size() + form.cmbComPort.Items.size() + 1; }

  static std::string Devices(const TForm1& form, const std::vector<std::string>& listed) {
    if (listed.empty()) return form.Label3.Caption + ": no serial port was found here; type its path.\n";
    std::string text = form.Label3.Caption + ", one of the serial ports here, or type its path:\n";
    for (size_t i = 0; i < listed.size(); ++i) text += "  " + std::to_string(FirstDevice(form) + i) + "  " + listed[i] + "\n";
    return text;
  }

  static std::string State(const TForm1& form) {
    std::string port = form.cmbComPort.ItemIndex >= 0 ? form.PortCaption(static_cast<size_t>(form.cmbComPort.ItemIndex))
                                                      : form.cmbComPort.Text;
    if (!form.PortProblem.empty()) port += "  (" + form.PortProblem + ")";
    const std::string note = form.DeviceNote().empty() ? std::string() : "  " + form.DeviceNote() + "\n";
    return form.Label1.Caption + ": " + form.cmbModel.Text + "\n" + form.Label2.Caption + ": " + port + "\n" + note;
  }

  static std::string Question(const TForm1& form, const std::vector<std::string>& listed) {
    const size_t last = FirstDevice(form) - 1 + listed.size();
    return "Choose 1-" + std::to_string(last) + ", type a device's path, or Enter for " + form.Button1.Caption + ": ";
  }

  // Acts on one line typed; true when it closed the dialog.
  static bool Choose(TForm1& form, const std::string& line, const std::vector<std::string>& listed) {
    const size_t start = line.find_first_not_of(" \t\r");
    if (start == std::string::npos) {
      form.Button1Click();
      return true;
    }
    // Anything but a number is the path of a device (which the dialog may refuse).
    const size_t end = line.find_last_not_of(" \t\r") + 1;
    if (line.find_first_not_of("0123456789", start) < end) {
      form.cmbDevice.ItemIndex = -1;
      form.cmbDevice.Text = line.substr(start, end - start);
      form.cmbDeviceChange();
      return false;
    }
    const int models = static_cast<int>(form.cmbModel.Items.size());
    const int ports = static_cast<int>(form.cmbComPort.Items.size());
    const int devices = static_cast<int>(listed.size());
    int choice = 0;
    if (std::sscanf(line.c_str() + start, "%d", &choice) != 1 || choice < 1 || choice > models + ports + devices) {
      return false;
    }
    if (choice <= models) {
      form.cmbModel.ItemIndex = choice - 1;
      form.cmbModel.Text = form.cmbModel.Items[static_cast<size_t>(choice - 1)];
      form.cmbModelChange();
    } else if (choice <= models + ports) {
      form.cmbComPort.ItemIndex = choice - models - 1;
      form.cmbComPort.Text = form.cmbComPort.Items[static_cast<size_t>(choice - models - 1)];
      form.cmbComPortChange();
      form.ShowDevices();
    } else {
      // By the list as it was shown, which the person chose from.
      form.cmbDevice.ItemIndex = -1;
      form.cmbDevice.Text = listed[static_cast<size_t>(choice - models - ports - 1)];
      form.cmbDeviceChange();
    }
    return false;
  }
};

}  // namespace

std::unique_ptr<PasswordView> MakeTerminalPasswordView() { return std::make_unique<TerminalPasswordView>(); }
std::unique_ptr<MessageView> MakeTerminalMessageView() { return std::make_unique<TerminalMessageView>(); }
std::unique_ptr<ConfigView> MakeTerminalConfigView() { return std::make_unique<TerminalConfigView>(); }

}  // namespace tidelnk
