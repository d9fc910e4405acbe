// Library start and unload.  The link object is made when the library is
// loaded; the unload step runs once, at WEP or when the library is unloaded,
// whichever comes first.
#include "interface/link_object.h"
#include "tidelnk/tidelnk.h"

namespace {

__attribute__((constructor)) void OnLoad() { tidelnk::StartLibrary(); }
__attribute__((destructor)) void OnUnload() { tidelnk::UnloadLibrary(); }

}  // namespace

extern "C" int16_t WEP(int16_t /*arg*/) {
  tidelnk::UnloadLibrary();
  return 1;
}
