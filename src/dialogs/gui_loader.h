// Finding and loading the GUI plugin, once for the process.
#pragma once

#include "dialogs/gui_plugin.h"

namespace tidelnk {

// The plugin, loaded on first use: from TIDELNK_GUI_PLUGIN when that names a file, else
// from the folder "tidelnk" beside this library (as installed, and as built).  Null when it
// cannot be loaded or has no display, and on another thread than the one that loaded it
// (its windows belong to that one).
gui::Plugin* GuiPlugin();

// While any lives (one for each window up), the loop of this thread blocks in the
// plugin's step, so that the windows paint and answer during the library's waits; the
// last one to go gives the loop back the step it had before.
class GuiSession {
 public:
  explicit GuiSession(gui::Plugin& plugin);
  GuiSession(const GuiSession&) = delete;
  GuiSession& operator=(const GuiSession&) = delete;
  ~GuiSession();
};

}  // namespace tidelnk
