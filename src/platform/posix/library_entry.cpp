// The library's entry points on Linux: the start runs as the shared object is loaded, the
// unload step as it is unloaded (dlclose) or the process exits.
#include "platform/library_entry.h"

namespace tidelnk {
namespace {

__attribute__((constructor)) void OnLoad() { StartLibrary(); }
__attribute__((destructor)) void OnUnload() { UnloadLibrary(); }

}  // namespace
}  // namespace tidelnk
