// The one place that gives each dialog its view: a test's, or the kind that
// TIDELNK_UI and the machine choose, falling back to the silent view.
#include "dialogs/views.h"

#include <cstdlib>
#include <utility>

#include "dialogs/view_factories.h"
#include "platform/terminal.h"

namespace tidelnk {
namespace {

// A function's static is built at first use, so it is ready however early a view is asked for.
// Empty means that the process's own views apply.
std::optional<DialogViews>& TestViews() {
  static std::optional<DialogViews> views;
  return views;
}

// Windows always has a desktop for the process's windows; Linux has one where a display
// server is named.
bool HasDisplay() {
#if defined(_WIN32)
  return true;
#endif
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

// The view of `kind`, or the next kind down when that one cannot be had.
template <typename View, typename TestFactory>
std::unique_ptr<View> Make(const TestFactory& test_factory, std::unique_ptr<View> (*gui)(),
                           std::unique_ptr<View> (*terminal)(), std::unique_ptr<View> (*silent)()) {
  // Test views come before any look at the environment, so a test never loads the GUI or opens a
  // terminal through here.
  if (TestViews()) return test_factory ? test_factory() : silent();
  switch (CurrentViewKind()) {
    case ViewKind::Gui:
      if (auto view = gui()) return view;
      // The GUI was chosen but gave no view, so the choice between terminal and silent is made
      // again from stdin, as ChooseViewKind does without a display.
      return platform::IsTerminal(platform::StandardInput) ? terminal() : silent();
    case ViewKind::Terminal:
      return terminal();
    case ViewKind::Silent:
      break;
  }
  return silent();
}

}  // namespace

ViewKind ChooseViewKind(std::string_view ui, bool display, const std::function<bool()>& gui_loads,
                        bool stdin_is_terminal) {
  if (ui == "none") return ViewKind::Silent;
  if (ui == "tty") return ViewKind::Terminal;
  // The order of the tests matters: "none" and "tty" have returned by now, so neither loads the
  // plugin. An empty `gui_loads` counts as a GUI that does not load.
  if (display && gui_loads && gui_loads()) return ViewKind::Gui;
  return stdin_is_terminal ? ViewKind::Terminal : ViewKind::Silent;
}

ViewKind CurrentViewKind() {
  const char* ui = std::getenv("TIDELNK_UI");
  // The environment is read anew for each view, so a changed TIDELNK_UI holds from the next dialog
  // on. Unset becomes "" because a string_view cannot be made from null.
  return ChooseViewKind(ui != nullptr ? ui : "", HasDisplay(), GuiLoads,
                        platform::IsTerminal(platform::StandardInput));
}

void SetDialogViewsForTesting(std::optional<DialogViews> views) { TestViews() = std::move(views); }

std::unique_ptr<ProgressView> MakeProgressView() {
  // Without test views the factory is an empty function, which Make does not look at; an empty one
  // among test views selects the silent view.
  return Make<ProgressView>(TestViews() ? TestViews()->progress : nullptr, MakeGuiProgressView,
                            MakeTerminalProgressView, MakeSilentProgressView);
}

std::unique_ptr<PasswordView> MakePasswordView() {
  return Make<PasswordView>(TestViews() ? TestViews()->password : nullptr, MakeGuiPasswordView,
                            MakeTerminalPasswordView, MakeSilentPasswordView);
}

std::unique_ptr<MessageView> MakeMessageView() {
  return Make<MessageView>(TestViews() ? TestViews()->message : nullptr, MakeGuiMessageView,
                           MakeTerminalMessageView, MakeSilentMessageView);
}

std::unique_ptr<ConfigView> MakeConfigView() {
  return Make<ConfigView>(TestViews() ? TestViews()->config : nullptr, MakeGuiConfigView, MakeTerminalConfigView,
                          MakeSilentConfigView);
}

}  // namespace tidelnk
