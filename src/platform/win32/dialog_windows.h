// Modeless dialog windows of this thread, which the loop's pump of the system's message
// queue hands their keyboard messages (Tab, Enter, Esc) through IsDialogMessage, as a
// Windows message loop does for its dialogs.
#pragma once

namespace tidelnk::platform {

void AddDialogWindow(void* hwnd);
void RemoveDialogWindow(void* hwnd);

}  // namespace tidelnk::platform
