// The configuration dialog: the model and the port in drop-down boxes with editable
// texts, Ok, and no system menu, at its designed place on the screen.  Beneath the port box
// it names the serial ports that this computer has (the registry's serial map), any COMn,
// and why the chosen one could not be opened.
#include <algorithm>
#include <string>
#include <vector>

#include "dialogs/win32/dialog_support.h"
#include "dialogs/win32/dialog_windows.h"
#include "dialogs/win32/resource.h"

namespace tidelnk::win32 {
namespace {

// The serial ports that Windows knows now, COM1 first.
std::vector<std::string> PortsHere() {
  std::vector<std::string> ports;
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return ports;
  }
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    wchar_t value[64];
    DWORD name_size = 256;
    DWORD value_size = sizeof value;
    DWORD type = 0;
    if (::RegEnumValueW(key, i, name, &name_size, nullptr, &type, reinterpret_cast<BYTE*>(value), &value_size) !=
        ERROR_SUCCESS) {
      break;
    }
    const std::wstring port(value, wcsnlen(value, value_size / sizeof(wchar_t)));
    if (type == REG_SZ && !port.empty()) ports.push_back(Narrow(port));
  }
  ::RegCloseKey(key);
  const auto number = [](const std::string& port) { return port.size() > 3 ? std::atoi(port.c_str() + 3) : 0; };
  std::sort(ports.begin(), ports.end(), [&](const auto& a, const auto& b) { return number(a) < number(b); });
  return ports;
}

std::string PortsLine() {
  const std::vector<std::string> ports = PortsHere();
  if (ports.empty()) return "No serial ports on this computer";
  std::string line = "Ports here:";
  for (size_t i = 0; i < ports.size(); ++i) line += (i == 0 ? " " : ", ") + ports[i];
  return line;
}

void Fill(HWND box, const std::vector<std::string>& items, int index, const std::string& text) {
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
    SetItemText(dialog_, IDOK, face.ok);
    // Filled before the handlers listen, as the form's creation selects without events.
    Fill(::GetDlgItem(dialog_, IDC_MODEL), face.models, face.model_index, face.model_text);
    Fill(::GetDlgItem(dialog_, IDC_PORT), face.ports, face.port_index, face.port_text);
    SetItemText(dialog_, IDC_PORTS_HERE, PortsLine());
    ShowPortProblem(face.port_problem);
    listening_ = true;
    // Designed at left 200, top 99, 248 by 221 pixels.
    ::SetWindowPos(dialog_, nullptr, 200, 99, 248, 221, SWP_NOZORDER | SWP_FRAMECHANGED);
    modal_ = std::make_unique<ModalScope>(dialog_);
    ::ShowWindow(dialog_, SW_SHOW);
    ::SetForegroundWindow(dialog_);
  }
  ~ConfigWindow() override {
    modal_.reset();
    CloseDialog(dialog_);
  }

  void ShowPortProblem(const std::string& problem) override {
    if (dialog_ != nullptr) SetItemText(dialog_, IDC_PORT_PROBLEM, problem);
  }

 private:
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
      self->events_.ok();
      return TRUE;
    }
    if (!self->listening_ || (id != IDC_MODEL && id != IDC_PORT)) return FALSE;
    const auto& changed = id == IDC_MODEL ? self->events_.model_changed : self->events_.port_changed;
    HWND box = reinterpret_cast<HWND>(lparam);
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
  std::unique_ptr<ModalScope> modal_;
};

}  // namespace

std::unique_ptr<gui::ConfigWindow> OpenConfigWindow(const gui::ConfigFace& face, gui::ConfigEvents events) {
  return std::make_unique<ConfigWindow>(face, std::move(events));
}

}  // namespace tidelnk::win32
