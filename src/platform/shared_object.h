// Loading a shared object at run time (a plugin), and finding where the code
// that asks lives, so that a plugin is found beside its library.
#pragma once

#include <string>

namespace tidelnk::platform {

// Loads the shared object at `path` and returns the address of `symbol` in it; null when
// either cannot be had, with the loader's reason in `error`.  The object stays loaded for
// the rest of the process's life (a GUI toolkit cannot be unloaded).
void* LoadSharedSymbol(const std::string& path, const char* symbol, std::string& error);

// The folder of the shared object (or program) that holds this function's code: the
// library's folder when the platform layer is linked into a library.  Empty when unknown.
std::string OwnFolder();

}  // namespace tidelnk::platform
