// The transmit and receive dialogs: modeless, above other windows, centred, with a Cancel
// button that Esc presses.  The transmit dialog's close box only hides it; the receive
// dialog has no system menu and shows the picture of a computer and an organiser.  Below
// their own controls both show the file and its place in the job (or what they wait for),
// a bar with its percentage, and the bytes, rate and time left.
#include "dialogs/win32/dialog_support.h"

#include <commctrl.h>

#include <string>

#include "dialogs/win32/dialog_windows.h"
#include "dialogs/win32/resource.h"

namespace tidelnk::win32 {
namespace {

// The banner's font: Arial, bold, 13 pixels high.
HFONT BannerFont() {
  static const HFONT font = ::CreateFontW(-13, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                          CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, L"Arial");
  return font;
}

class ProgressWindow final : public gui::ProgressWindow {
 public:
  ProgressWindow(const gui::ProgressFace& face, gui::ProgressEvents events)
      : events_(std::move(events)), transmit_(face.transmit) {
    dialog_ = OpenDialog(IDD_PROGRESS, Procedure, this);
    if (dialog_ == nullptr) return;
    if (!transmit_) {
      // The receive dialog cannot be closed by the person.
      const LONG_PTR style = ::GetWindowLongPtrW(dialog_, GWL_STYLE);
      ::SetWindowLongPtrW(dialog_, GWL_STYLE, style & ~static_cast<LONG_PTR>(WS_SYSMENU));
      ::ShowWindow(::GetDlgItem(dialog_, IDC_RETRIES), SW_HIDE);
    } else {
      ::ShowWindow(::GetDlgItem(dialog_, IDC_ICON_PICTURE), SW_HIDE);
    }
    ::SendDlgItemMessageW(dialog_, IDC_BANNER, WM_SETFONT, reinterpret_cast<WPARAM>(BannerFont()), FALSE);
    ::SendDlgItemMessageW(dialog_, IDC_BAR, PBM_SETRANGE32, 0, 100);
    Update(face);
    ::SetWindowPos(dialog_, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_FRAMECHANGED | SWP_SHOWWINDOW);
  }
  ~ProgressWindow() override { CloseDialog(dialog_); }

  void Update(const gui::ProgressFace& face) override {
    if (dialog_ == nullptr) return;
    SetText(dialog_, face.caption);
    SetItemText(dialog_, IDC_STATUS, face.status);
    SetItemText(dialog_, IDC_TITLE, face.title);
    SetItemText(dialog_, IDC_DETAIL, face.detail);
    SetItemText(dialog_, IDC_JOB, face.job);  // a restore's share and its time left
    SetItemText(dialog_, IDC_BANNER, face.banner);
    if (transmit_) SetItemText(dialog_, IDC_RETRIES, face.retries);
    // The transmit dialog's gauge, or the receive dialog's share of the file's total.
    const int percent = transmit_ ? face.gauge : face.percent;
    const bool known = percent >= 0;
    ::ShowWindow(::GetDlgItem(dialog_, IDC_BAR), known ? SW_SHOWNA : SW_HIDE);
    ::SendDlgItemMessageW(dialog_, IDC_BAR, PBM_SETPOS, known ? percent : 0, 0);
    SetItemText(dialog_, IDC_PERCENT, known ? std::to_string(percent) + "%" : std::string());
  }

 private:
  static INT_PTR CALLBACK Procedure(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_INITDIALOG) {
      ::SetWindowLongPtrW(dialog, DWLP_USER, lparam);
      return TRUE;
    }
    auto* self = reinterpret_cast<ProgressWindow*>(::GetWindowLongPtrW(dialog, DWLP_USER));
    if (self == nullptr) return FALSE;
    switch (message) {
      case WM_COMMAND:
        // The button, or Esc.
        if (LOWORD(wparam) == IDCANCEL && self->events_.cancel) self->events_.cancel();
        return TRUE;
      case WM_CLOSE:
        // The transmit dialog's close box hides it; the transfer goes on.
        if (self->transmit_) ::ShowWindow(dialog, SW_HIDE);
        return TRUE;
      case WM_SETCURSOR:
        // The transmit dialog shows the hourglass.
        if (self->transmit_ && reinterpret_cast<HWND>(wparam) != ::GetDlgItem(dialog, IDCANCEL)) {
          ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
          ::SetWindowLongPtrW(dialog, DWLP_MSGRESULT, TRUE);
          return TRUE;
        }
        return FALSE;
      default:
        return FALSE;
    }
  }

  gui::ProgressEvents events_;
  bool transmit_;
  HWND dialog_ = nullptr;
};

}  // namespace

std::unique_ptr<gui::ProgressWindow> OpenProgressWindow(const gui::ProgressFace& face, gui::ProgressEvents events) {
  return std::make_unique<ProgressWindow>(face, std::move(events));
}

}  // namespace tidelnk::win32
