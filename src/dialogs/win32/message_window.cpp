// A message in place of the form library's MessageDlg: its kind's icon and sound, the text,
// and one OK button that Enter or Esc presses; modal, above other windows, centred.  It is
// a modeless dialog of the library's own, as the other windows are, rather than MessageBox,
// whose modal loop of its own would leave the port unserved and IRCANCEL unheard while it is
// up: the view waits for it in the library's loop.
#include "dialogs/win32/dialog_support.h"

#include <algorithm>
#include <memory>

#include "dialogs/win32/dialog_windows.h"
#include "dialogs/win32/resource.h"

namespace tidelnk::win32 {
namespace {

struct KindLook {
  LPCWSTR icon;
  UINT sound;
};

KindLook LookOf(gui::MessageKind kind) {
  switch (kind) {
    case gui::MessageKind::Warning: return {IDI_WARNING, MB_ICONWARNING};
    case gui::MessageKind::Error: return {IDI_ERROR, MB_ICONERROR};
    case gui::MessageKind::Information: return {IDI_INFORMATION, MB_ICONINFORMATION};
    case gui::MessageKind::Confirmation: return {IDI_QUESTION, MB_ICONQUESTION};
  }
  return {IDI_INFORMATION, MB_ICONINFORMATION};
}

// A rectangle of dialog units in pixels of `dialog`'s font.
RECT InPixels(HWND dialog, int left, int top, int right, int bottom) {
  RECT rect{left, top, right, bottom};
  ::MapDialogRect(dialog, &rect);
  return rect;
}

class MessageWindow final : public gui::Window {
 public:
  MessageWindow(const gui::MessageFace& face, gui::MessageEvents events) : events_(std::move(events)) {
    dialog_ = OpenDialog(IDD_MESSAGE, Procedure, this);
    if (dialog_ == nullptr) {
      // Nothing can be shown: the message counts as closed.
      if (events_.closed) events_.closed();
      return;
    }
    const KindLook look = LookOf(face.kind);
    SetText(dialog_, face.caption);
    SetItemText(dialog_, IDC_MESSAGE_TEXT, face.text);
    SetItemText(dialog_, IDOK, face.ok);
    ::SendDlgItemMessageW(dialog_, IDC_MESSAGE_ICON, STM_SETICON,
                          reinterpret_cast<WPARAM>(::LoadIconW(nullptr, look.icon)), 0);
    Layout(face.text);
    modal_ = std::make_unique<ModalScope>(dialog_);
    ::SetWindowPos(dialog_, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    ::SetForegroundWindow(dialog_);
    ::SetFocus(::GetDlgItem(dialog_, IDOK));
    ::MessageBeep(look.sound);
  }
  ~MessageWindow() override {
    modal_.reset();
    CloseDialog(dialog_);
  }

 private:
  static INT_PTR CALLBACK Procedure(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_INITDIALOG) {
      ::SetWindowLongPtrW(dialog, DWLP_USER, lparam);
      return FALSE;  // the focus is set by the constructor
    }
    auto* self = reinterpret_cast<MessageWindow*>(::GetWindowLongPtrW(dialog, DWLP_USER));
    if (self == nullptr) return FALSE;
    const bool closing = message == WM_CLOSE ||
                         (message == WM_COMMAND && (LOWORD(wparam) == IDOK || LOWORD(wparam) == IDCANCEL));
    if (!closing) return FALSE;
    if (self->events_.closed) self->events_.closed();
    return TRUE;
  }

  // The text wrapped at a width of its own, the icon beside it and OK below, centred on the
  // screen: the dialog is as large as its text needs.
  void Layout(const std::string& text) {
    HWND label = ::GetDlgItem(dialog_, IDC_MESSAGE_TEXT);
    const RECT margin = InPixels(dialog_, 0, 0, 7, 7);
    const RECT icon = InPixels(dialog_, 0, 0, 21, 20);
    const RECT button = InPixels(dialog_, 0, 0, 50, 14);
    const RECT widest = InPixels(dialog_, 0, 0, 240, 0);
    RECT measured{0, 0, widest.right, 0};
    HDC dc = ::GetDC(label);
    const HGDIOBJ font = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(dialog_, WM_GETFONT, 0, 0)));
    const std::wstring wide = Wide(text);
    ::DrawTextW(dc, wide.c_str(), static_cast<int>(wide.size()), &measured,
                DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS);
    ::SelectObject(dc, font);
    ::ReleaseDC(label, dc);

    const int m = margin.right;
    const int text_left = m + icon.right + m;
    const int text_height = std::max<int>(measured.bottom, icon.bottom);
    const int client_width = std::max<int>(text_left + measured.right + m, button.right + 2 * m);
    const int client_height = m + text_height + m + button.bottom + m;
    ::MoveWindow(::GetDlgItem(dialog_, IDC_MESSAGE_ICON), m, m, icon.right, icon.bottom, FALSE);
    ::MoveWindow(label, text_left, m + (text_height - measured.bottom) / 2, measured.right, measured.bottom, FALSE);
    ::MoveWindow(::GetDlgItem(dialog_, IDOK), (client_width - button.right) / 2, m + text_height + m, button.right,
                 button.bottom, FALSE);

    RECT frame{0, 0, client_width, client_height};
    ::AdjustWindowRectEx(&frame, static_cast<DWORD>(::GetWindowLongPtrW(dialog_, GWL_STYLE)), FALSE,
                         static_cast<DWORD>(::GetWindowLongPtrW(dialog_, GWL_EXSTYLE)));
    RECT screen{};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &screen, 0);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    ::MoveWindow(dialog_, screen.left + (screen.right - screen.left - width) / 2,
                 screen.top + (screen.bottom - screen.top - height) / 2, width, height, TRUE);
  }

  gui::MessageEvents events_;
  HWND dialog_ = nullptr;
  std::unique_ptr<ModalScope> modal_;
};

}  // namespace

std::unique_ptr<gui::Window> OpenMessageWindow(const gui::MessageFace& face, gui::MessageEvents events) {
  return std::make_unique<MessageWindow>(face, std::move(events));
}

}  // namespace tidelnk::win32
