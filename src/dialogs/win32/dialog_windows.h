// The native windows of the dialogs, for the plugin (native_plugin.cpp).
#pragma once

#include <memory>

#include "dialogs/gui_plugin.h"

namespace tidelnk::win32 {

std::unique_ptr<gui::ProgressWindow> OpenProgressWindow(const gui::ProgressFace& face, gui::ProgressEvents events);
std::unique_ptr<gui::Window> OpenPasswordWindow(const gui::PasswordFace& face, gui::PasswordEvents events);
std::unique_ptr<gui::ConfigWindow> OpenConfigWindow(const gui::ConfigFace& face, gui::ConfigEvents events);
std::unique_ptr<gui::Window> OpenMessageWindow(const gui::MessageFace& face, gui::MessageEvents events);

}  // namespace tidelnk::win32
