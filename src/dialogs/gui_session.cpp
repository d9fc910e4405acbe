// While windows are up, the loop blocks in the windows' own step.
#include "dialogs/gui_loader.h"

namespace tidelnk {
namespace {

// The sessions alive, and the step that the loop had before the first.
int g_sessions = 0;
platform::BlockingStep* g_step_before = nullptr;

}  // namespace

GuiSession::GuiSession(gui::Plugin& plugin) {
  platform::EventLoop& loop = platform::EventLoop::Current();
  if (g_sessions++ == 0) g_step_before = loop.CurrentBlockingStep();
  loop.SetBlockingStep(&plugin.Step());
}

GuiSession::~GuiSession() {
  if (--g_sessions == 0) platform::EventLoop::Current().SetBlockingStep(g_step_before);
}

}  // namespace tidelnk
