// The views of this process's dialogs.  Every dialog model gets its view
// here, so that one choice (windows, the terminal, or nothing for scripts and
// tests) holds for all of them.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "dialogs/config_dialog.h"
#include "dialogs/message_dialog.h"
#include "dialogs/password_dialog.h"
#include "dialogs/progress_view.h"

namespace tidelnk {

std::unique_ptr<ProgressView> MakeProgressView();
std::unique_ptr<PasswordView> MakePasswordView();
std::unique_ptr<MessageView> MakeMessageView();
std::unique_ptr<ConfigView> MakeConfigView();

enum class ViewKind { Gui, Terminal, Silent };

// The choice of TIDELNK_UI (`ui`): "gui", "tty" or "none".  Without one (or with another
// value), windows where a display is there and the GUI loads, else the terminal where
// stdin is one, else nothing.  "gui" without a display or a GUI is chosen as if unset.
// `gui_loads` is asked only when windows would be chosen.
ViewKind ChooseViewKind(std::string_view ui, bool display, const std::function<bool()>& gui_loads, bool stdin_is_terminal);
// The choice for this process now, by its environment.
ViewKind CurrentViewKind();

// The views of a test, in place of the process's own (nullopt gives those back).  A
// missing function stands for the silent view.
struct DialogViews {
  std::function<std::unique_ptr<ProgressView>()> progress;
  std::function<std::unique_ptr<PasswordView>()> password;
  std::function<std::unique_ptr<MessageView>()> message;
  std::function<std::unique_ptr<ConfigView>()> config;
};
void SetDialogViewsForTesting(std::optional<DialogViews> views);

}  // namespace tidelnk
