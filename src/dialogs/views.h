// The views of this process's dialogs.  Every dialog model gets its view
// here, so that one choice (windows, the terminal, or nothing for scripts and
// tests) holds for all of them.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "dialogs/message_dialog.h"
#include "dialogs/password_dialog.h"
#include "dialogs/progress_view.h"

namespace tidelnk {

std::unique_ptr<ProgressView> MakeProgressView();
std::unique_ptr<PasswordView> MakePasswordView();
std::unique_ptr<MessageView> MakeMessageView();

// The views of a test, in place of the process's own (nullopt gives those back).  A
// missing function stands for the silent view.
struct DialogViews {
  std::function<std::unique_ptr<ProgressView>()> progress;
  std::function<std::unique_ptr<PasswordView>()> password;
  std::function<std::unique_ptr<MessageView>()> message;
};
void SetDialogViewsForTesting(std::optional<DialogViews> views);

}  // namespace tidelnk
