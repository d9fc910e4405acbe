// The views of each kind, for views.cpp to choose from.
#pragma once

#include <memory>

#include "dialogs/views.h"

namespace tidelnk {

std::unique_ptr<ProgressView> MakeSilentProgressView();
std::unique_ptr<PasswordView> MakeSilentPasswordView();
std::unique_ptr<MessageView> MakeSilentMessageView();
std::unique_ptr<ConfigView> MakeSilentConfigView();

// The terminal view: progress on stderr, prompts on /dev/tty.
std::unique_ptr<ProgressView> MakeTerminalProgressView();
std::unique_ptr<PasswordView> MakeTerminalPasswordView();
std::unique_ptr<MessageView> MakeTerminalMessageView();
std::unique_ptr<ConfigView> MakeTerminalConfigView();

// The windows of the GUI plugin; null when the plugin cannot be used on this thread.
std::unique_ptr<ProgressView> MakeGuiProgressView();
std::unique_ptr<PasswordView> MakeGuiPasswordView();
std::unique_ptr<MessageView> MakeGuiMessageView();
std::unique_ptr<ConfigView> MakeGuiConfigView();
// True when the plugin is loaded, or loads now, and has a display.
bool GuiLoads();

}  // namespace tidelnk
