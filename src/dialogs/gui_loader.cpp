/*
 * Loads the GUI plugin at the first request and keeps the outcome, a failure included, for later
 * ones. The path comes from the environment or from the library's own folder, and the plugin's
 * entry point is given the ABI version, which it may refuse by returning null.
 */
#include "dialogs/gui_loader.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/shared_object.h"

namespace tidelnk {
namespace {

struct Loaded {
  gui::Plugin* plugin = nullptr;
  std::thread::id owner;
};

std::string PluginPath() {
  const char* path = std::getenv("TIDELNK_GUI_PLUGIN");
  // A variable that is set but empty counts as unset.
  if (path != nullptr && *path != '\0') return path;
  const std::string folder = platform::OwnFolder();
  return (folder.empty() ? std::string(".") : folder) + "/tidelnk/" + gui::PluginFileName;
}

Loaded Load() {
  Loaded loaded;
  loaded.owner = std::this_thread::get_id();
  std::string error;
  const std::string path = PluginPath();
  void* entry = platform::LoadSharedSymbol(path, gui::PluginEntrySymbol, error);
  if (entry != nullptr) loaded.plugin = reinterpret_cast<gui::PluginEntry>(entry)(gui::PluginAbiVersion);
  // Said only to someone who asked for windows; otherwise the terminal serves quietly.
  const char* ui = std::getenv("TIDELNK_UI");
  if (loaded.plugin == nullptr && ui != nullptr && std::string(ui) == "gui") {
    std::fprintf(stderr, "tidelnk: no windows (%s)\n", entry == nullptr ? error.c_str() : "no display");
  }
  return loaded;
}

}  // namespace

gui::Plugin* GuiPlugin() {
  // Initialised once even when threads race for it, so a failed load is not tried again.
  static const Loaded loaded = Load();
  return loaded.owner == std::this_thread::get_id() ? loaded.plugin : nullptr;
}

}  // namespace tidelnk
