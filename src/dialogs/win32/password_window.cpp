// The password dialog: the typed text masked, Unlock pressed by Enter and Cancel by Esc,
// and the "Remember Password" box; modal while it is up.
#include "dialogs/win32/dialog_support.h"
#include "dialogs/win32/dialog_windows.h"
#include "dialogs/win32/resource.h"

namespace tidelnk::win32 {
namespace {

// The dialog procedure finds its object through the pointer kept in DWLP_USER and passes each
// press on to the events. A press does not close the window by itself: it stays up, and the other
// windows stay disabled, until the object is destroyed.
class PasswordWindow final : public gui::Window {
 public:
  PasswordWindow(const gui::PasswordFace& face, gui::PasswordEvents events) : events_(std::move(events)) {
    dialog_ = OpenDialog(IDD_PASSWORD, Procedure, this);
    if (dialog_ == nullptr) return;
    SetText(dialog_, face.caption);
    SetItemText(dialog_, IDC_PROMPT, face.prompt);
    SetItemText(dialog_, IDOK, face.unlock);
    SetItemText(dialog_, IDCANCEL, face.cancel);
    SetItemText(dialog_, IDC_REMEMBER, face.remember);
    SetItemText(dialog_, IDC_PASSWORD, face.text);
    ::CheckDlgButton(dialog_, IDC_REMEMBER, face.remember_ticked ? BST_CHECKED : BST_UNCHECKED);
    modal_ = std::make_unique<ModalScope>(dialog_);
    ::ShowWindow(dialog_, SW_SHOW);
    ::SetForegroundWindow(dialog_);
    ::SetFocus(::GetDlgItem(dialog_, IDC_PASSWORD));
  }
  ~PasswordWindow() override {
    if (dialog_ != nullptr) SetItemText(dialog_, IDC_PASSWORD, "");
    // The other windows are enabled before this one is destroyed; otherwise Windows could activate
    // another program's window.
    modal_.reset();
    CloseDialog(dialog_);
  }

 private:
  static INT_PTR CALLBACK Procedure(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_INITDIALOG) {
      ::SetWindowLongPtrW(dialog, DWLP_USER, lparam);
      return FALSE;  // the focus is set by the constructor
    }
    auto* self = reinterpret_cast<PasswordWindow*>(::GetWindowLongPtrW(dialog, DWLP_USER));
    // Some messages, such as WM_SETFONT, arrive before WM_INITDIALOG has stored the pointer.
    if (self == nullptr) return FALSE;
    if (message == WM_CLOSE) {
      self->Press(self->events_.cancel);
      // TRUE stops the default handling, which would post IDCANCEL and so report the cancel a
      // second time.
      return TRUE;
    }
    if (message != WM_COMMAND) return FALSE;
    switch (LOWORD(wparam)) {
      case IDOK: self->Press(self->events_.unlock); return TRUE;
      case IDCANCEL: self->Press(self->events_.cancel); return TRUE;
      default: return FALSE;
    }
  }

  // Both events receive the text and the tick as they stand at the press, cancel included. The
  // string is wiped once the event returns, so a handler that needs it later must copy it.
  void Press(const std::function<void(const std::string&, bool)>& event) {
    if (!event) return;
    std::string text = TextOf(::GetDlgItem(dialog_, IDC_PASSWORD));
    event(text, ::IsDlgButtonChecked(dialog_, IDC_REMEMBER) == BST_CHECKED);
    ::SecureZeroMemory(text.data(), text.size());
  }

  gui::PasswordEvents events_;
  HWND dialog_ = nullptr;
  std::unique_ptr<ModalScope> modal_;
};

}  // namespace

std::unique_ptr<gui::Window> OpenPasswordWindow(const gui::PasswordFace& face, gui::PasswordEvents events) {
  return std::make_unique<PasswordWindow>(face, std::move(events));
}

}  // namespace tidelnk::win32
