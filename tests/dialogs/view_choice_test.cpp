// Which view the dialogs get: TIDELNK_UI, then a display with a GUI that
// loads, then a terminal on stdin, then none.
#include <gtest/gtest.h>

#include "dialogs/views.h"

namespace tidelnk {
namespace {

TEST(ViewChoice, FollowsTidelnkUiThenTheDisplayTheGuiAndTheTerminal) {
  const struct {
    const char* ui;
    bool display;
    bool gui_loads;
    bool stdin_is_terminal;
    ViewKind kind;
    bool asks_gui;  // whether the GUI is loaded to decide
  } cases[] = {
      {"none", true, true, true, ViewKind::Silent, false},
      {"tty", true, true, false, ViewKind::Terminal, false},
      {"gui", true, true, false, ViewKind::Gui, true},
      {"gui", false, true, true, ViewKind::Terminal, false},
      {"gui", true, false, false, ViewKind::Silent, true},
      {"", true, true, true, ViewKind::Gui, true},
      {"", true, false, true, ViewKind::Terminal, true},
      {"", false, true, true, ViewKind::Terminal, false},
      {"", false, true, false, ViewKind::Silent, false},
      {"windows", false, false, true, ViewKind::Terminal, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("TIDELNK_UI=") + c.ui + (c.display ? " display" : "") + (c.gui_loads ? " gui" : "") +
                 (c.stdin_is_terminal ? " terminal" : ""));
    bool asked = false;
    const auto gui_loads = [&] {
      asked = true;
      return c.gui_loads;
    };
    EXPECT_EQ(ChooseViewKind(c.ui, c.display, gui_loads, c.stdin_is_terminal), c.kind);
    EXPECT_EQ(asked, c.asks_gui);
  }
}

}  // namespace
}  // namespace tidelnk
