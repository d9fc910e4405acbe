// What the native dialogs share: the library's own module and its resources, the
// activation context of its manifest (common controls 6), dialogs made from its templates
// and known to the loop's pump, texts in the process's code page, and the modal state of
// the dialogs that stand for a modal form.
#pragma once

#include "platform/win32/windows_api.h"

#include <string>
#include <vector>

namespace tidelnk::win32 {

// The module whose resources hold the dialogs: TIDELNK.DLL, or the program that links the
// dialogs in.
HINSTANCE OwnModule();

// `text` (8-bit, the process's code page) as wide text, and back.
std::wstring Wide(const std::string& text);
std::string Narrow(const std::wstring& text);
std::string TextOf(HWND window);
void SetText(HWND window, const std::string& text);
void SetItemText(HWND dialog, int id, const std::string& text);

// A modeless dialog of template `id` with no owner, made within the library's activation
// context; `object` reaches `procedure` as the WM_INITDIALOG parameter.  The loop's pump
// hands it its keyboard messages while it lives.  Null when it cannot be made.
HWND OpenDialog(int id, DLGPROC procedure, void* object);
void CloseDialog(HWND dialog);

// While it lives, the thread's other windows take no input, as under a modal dialog.
class ModalScope {
 public:
  explicit ModalScope(HWND dialog);
  ModalScope(const ModalScope&) = delete;
  ModalScope& operator=(const ModalScope&) = delete;
  ~ModalScope();

 private:
  std::vector<HWND> disabled_;
};

}  // namespace tidelnk::win32
