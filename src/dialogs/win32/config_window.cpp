// The configuration dialog: the model and the port in drop-down boxes with editable
// texts, the device of the port (the serial ports that Windows has, or a path typed), Ok,
// and no system menu, at its designed place on the screen; beneath them why the chosen
// port could not be opened, and a note when its device is missing.
#include <string>
#include <vector>

#include "dialogs/win32/dialog_support.h"
#include "dialogs/win32/dialog_windows.h"
#include "dialogs/win32/resource.h"

namespace tidelnk::win32 {
namespace {

void Fill(HWND box, const std::vector<std::string>& items, int index, const std::string& text) {
  ::SendMessageW(box, CB_RESETCONTENT, 0, 0);
  for (const std::string& item : items) ::SendMessageW(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(item).c_str()));
  if (index >= 0) {
    ::SendMessageW(box, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  } else {
    SetText(box, text);
  }
}

class ConfigWindow final : public gui::ConfigWindow {
 public:
  ConfigWindow(const gui::ConfigFace& face, gui::ConfigEvents events) : events_(std::move(events)) {
    dialog_ = OpenDialog(IDD_CONFIG, Procedure, this);
    if (dialog_ == nullptr) return;
    SetText(dialog_, face.caption);
    SetItemText(dialog_, IDC_MODEL_LABEL, face.model_label);
    SetItemText(dialog_, IDC_PORT_LABEL, face.port_label);
    SetItemText(dialog_, IDC_DEVICE_LABEL, face.device_label);
    SetItemText(dialog_, IDOK, face.ok);
    // Filled before the handlers listen, as the form's creation selects without events.
    Fill(::GetDlgItem(dialog_, IDC_MODEL), face.models, face.model_index, face.model_text);
    Show(face);
    listening_ = true;
    // At its designed place, left 200 and top 99; the device box makes it taller than designed.
    ::SetWindowPos(dialog_, nullptr, 200, 99, 0, 0, SWP_NOZORDER | SWP_NOSIZE | SWP_FRAMECHANGED);
    modal_ = std::make_unique<ModalScope>(dialog_);
    ::ShowWindow(dialog_, SW_SHOW);
    ::SetForegroundWindow(dialog_);
  }
  ~ConfigWindow() override {
    modal_.reset();
    CloseDialog(dialog_);
  }

  void Update(const gui::ConfigFace& face) override {
    if (dialog_ == nullptr) return;
    listening_ = false;  // what is shown now is no choice of the person's
    Show(face);
    listening_ = true;
  }

 private:
  void Show(const gui::ConfigFace& face) {
    Fill(::GetDlgItem(dialog_, IDC_PORT), face.ports, face.port_index, face.port_text);
    Fill(::GetDlgItem(dialog_, IDC_DEVICE), face.devices, face.device_index, face.device_text);
    device_edited_ = false;
    SetItemText(dialog_, IDC_DEVICE_NOTE, face.device_note);
    SetItemText(dialog_, IDC_PORT_PROBLEM, face.port_problem);
  }

  // A path typed into the device box counts once it is entered: when the box is left, or
  // at Ok.
  void EnterTypedDevice() {
    if (!device_edited_ || !events_.device_changed) return;
    device_edited_ = false;
    events_.device_changed(-1, TextOf(::GetDlgItem(dialog_, IDC_DEVICE)));
  }

  static INT_PTR CALLBACK Procedure(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_INITDIALOG) {
      ::SetWindowLongPtrW(dialog, DWLP_USER, lparam);
      return TRUE;
    }
    auto* self = reinterpret_cast<ConfigWindow*>(::GetWindowLongPtrW(dialog, DWLP_USER));
    if (self == nullptr || message != WM_COMMAND) return FALSE;
    const int id = LOWORD(wparam);
    const int code = HIWORD(wparam);
    if (id == IDOK && self->events_.ok) {
      self->EnterTypedDevice();
      self->events_.ok();
      return TRUE;
    }
    if (!self->listening_) return FALSE;
    HWND box = reinterpret_cast<HWND>(lparam);
    if (id == IDC_DEVICE) {
      if (code == CBN_EDITCHANGE) self->device_edited_ = true;
      if (code == CBN_KILLFOCUS) self->EnterTypedDevice();
      if (code == CBN_SELCHANGE && self->events_.device_changed) {
        self->device_edited_ = false;
        const int index = static_cast<int>(::SendMessageW(box, CB_GETCURSEL, 0, 0));
        self->events_.device_changed(index, TextOf(box));
      }
      return TRUE;
    }
    if (id != IDC_MODEL && id != IDC_PORT) return FALSE;
    const auto& changed = id == IDC_MODEL ? self->events_.model_changed : self->events_.port_changed;
    if (code == CBN_SELCHANGE && changed) {
      const int index = static_cast<int>(::SendMessageW(box, CB_GETCURSEL, 0, 0));
      changed(index, TextOf(box));
    } else if (code == CBN_EDITCHANGE && changed) {
      changed(-1, TextOf(box));
    }
    return TRUE;
  }

  gui::ConfigEvents events_;
  HWND dialog_ = nullptr;
  bool listening_ = false;
  bool device_edited_ = false;
  std::unique_ptr<ModalScope> modal_;
};

}  // namespace

std::unique_ptr<gui::ConfigWindow> OpenConfigWindow(const gui::ConfigFace& face, gui::ConfigEvents events) {
  return std::make_unique<ConfigWindow>(face, std::move(events));
}

}  // namespace tidelnk::win32
