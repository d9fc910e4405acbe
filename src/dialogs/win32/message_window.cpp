// A message: MessageBox in place of the form library's MessageDlg, with its kind's icon
// and the single button OK.  MessageBox runs its own modal loop until the person closes it.
#include "dialogs/win32/dialog_support.h"
#include "dialogs/win32/dialog_windows.h"

namespace tidelnk::win32 {
namespace {

UINT IconOf(gui::MessageKind kind) {
  switch (kind) {
    case gui::MessageKind::Warning: return MB_ICONWARNING;
    case gui::MessageKind::Error: return MB_ICONERROR;
    case gui::MessageKind::Information: return MB_ICONINFORMATION;
    case gui::MessageKind::Confirmation: return MB_ICONQUESTION;
  }
  return MB_ICONINFORMATION;
}

// Shown and closed by the time it exists.
class ClosedMessage final : public gui::Window {};

}  // namespace

std::unique_ptr<gui::Window> OpenMessageWindow(const gui::MessageFace& face, gui::MessageEvents events) {
  ::MessageBoxW(nullptr, Wide(face.text).c_str(), Wide(face.caption).c_str(),
                MB_OK | MB_TASKMODAL | MB_SETFOREGROUND | IconOf(face.kind));
  if (events.closed) events.closed();
  return std::make_unique<ClosedMessage>();
}

}  // namespace tidelnk::win32
