// TIDELNK.DLL's entry point: the library starts when a process loads it and unloads when
// the process frees it.  At the end of the process nothing is freed: its other threads are
// gone by then, and the system takes back what the library held.
#include <windows.h>

#include "platform/library_entry.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      ::DisableThreadLibraryCalls(instance);
      tidelnk::StartLibrary();
      break;
    case DLL_PROCESS_DETACH:
      if (reserved == nullptr) tidelnk::UnloadLibrary();
      break;
    default:
      break;
  }
  return TRUE;
}
