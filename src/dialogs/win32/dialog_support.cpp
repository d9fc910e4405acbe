/*
 * Makes modeless dialogs from templates in the module's own resources and converts their texts
 * between the code page and UTF-16. OpenDialog creates the window under the manifest's activation
 * context and then registers it with the platform layer; CloseDialog takes the registration back
 * before it destroys the window. ModalScope imitates a modal dialog by disabling the thread's
 * other windows. End the scope before calling CloseDialog, so that one of those windows can take
 * the activation when the dialog goes.
 */
#include "dialogs/win32/dialog_support.h"

#include <commctrl.h>

#include "platform/win32/dialog_windows.h"
#include "platform/win32/win32_text.h"

namespace tidelnk::win32 {
namespace {

// The activation context of the manifest in the module's resource 2, made once.
HANDLE DialogsContext() {
  static const HANDLE context = [] {
    ACTCTXW request{};
    request.cbSize = sizeof request;
    request.dwFlags = ACTCTX_FLAG_HMODULE_VALID | ACTCTX_FLAG_RESOURCE_NAME_VALID;
    request.hModule = OwnModule();
    request.lpResourceName = MAKEINTRESOURCEW(2);
    return ::CreateActCtxW(&request);
  }();
  return context;
}

BOOL CALLBACK DisableOne(HWND window, LPARAM list) {
  // A window already disabled, say by an outer ModalScope, stays off the list, so the end of this
  // scope does not enable it too early.
  if (::IsWindowVisible(window) && ::IsWindowEnabled(window)) {
    reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
  }
  return TRUE;
}

}  // namespace

// The function's own address identifies the module, so the answer holds in a DLL too, where
// GetModuleHandleW(nullptr) would give the program. The reference count is unchanged, so no
// FreeLibrary is owed.
HINSTANCE OwnModule() {
  HMODULE module = nullptr;
  ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&OwnModule), &module);
  return module;
}

std::wstring Wide(const std::string& text) { return platform::WideFromCodePage(text); }

std::string Narrow(const std::wstring& text) {
  // A character the code page cannot spell becomes its nearest byte, as a Windows "A"
  // function gives it.
  if (auto exact = platform::CodePageFromWide(text)) return *exact;
  const int size = static_cast<int>(text.size());
  const int bytes = ::WideCharToMultiByte(CP_ACP, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<size_t>(std::max(bytes, 0)), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, text.data(), size, result.data(), bytes, nullptr, nullptr);
  return result;
}

std::string TextOf(HWND window) {
  // One more than the length makes room for the terminator; the resize then keeps only what was
  // copied. "abc" takes a buffer of 4 and ends as 3.
  std::wstring text(static_cast<size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<size_t>(::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  std::string narrow = Narrow(text);
  ::SecureZeroMemory(text.data(), text.size() * sizeof(wchar_t));  // it may be a password
  return narrow;
}

void SetText(HWND window, const std::string& text) { ::SetWindowTextW(window, Wide(text).c_str()); }

void SetItemText(HWND dialog, int id, const std::string& text) { SetText(::GetDlgItem(dialog, id), text); }

HWND OpenDialog(int id, DLGPROC procedure, void* object) {
  ULONG_PTR cookie = 0;
  const HANDLE context = DialogsContext();
  // A failed activation does not stop the dialog; it is then created in whatever context the
  // thread already has.
  const bool activated = context != INVALID_HANDLE_VALUE && ::ActivateActCtx(context, &cookie);
  // The progress bar's class, from the common controls of the context.
  static const bool registered = [] {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    return ::InitCommonControlsEx(&controls) != FALSE;
  }();
  (void)registered;
  HWND dialog = ::CreateDialogParamW(OwnModule(), MAKEINTRESOURCEW(id), nullptr, procedure,
                                     reinterpret_cast<LPARAM>(object));
  if (activated) ::DeactivateActCtx(0, cookie);
  if (dialog != nullptr) platform::AddDialogWindow(dialog);
  return dialog;
}

void CloseDialog(HWND dialog) {
  if (dialog == nullptr) return;
  platform::RemoveDialogWindow(dialog);
  ::DestroyWindow(dialog);
}

ModalScope::ModalScope(HWND dialog) {
  ::EnumThreadWindows(::GetCurrentThreadId(), DisableOne, reinterpret_cast<LPARAM>(&disabled_));
  // The enumeration may list the dialog itself, which has to stay enabled.
  std::erase(disabled_, dialog);
  for (HWND window : disabled_) ::EnableWindow(window, FALSE);
}

ModalScope::~ModalScope() {
  for (HWND window : disabled_) {
    // A window may have been destroyed while the scope lasted.
    if (::IsWindow(window)) ::EnableWindow(window, TRUE);
  }
}

}  // namespace tidelnk::win32
