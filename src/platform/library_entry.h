// The library's start and its unload step, which the system's entry point runs: a
// constructor and a destructor of the shared object on Linux (posix/library_entry.cpp),
// DllMain on Windows (win32/dll_main.cpp).  The interface defines them (library_start.cpp);
// the entry points are linked into the library itself, since a static library would drop
// them.
#pragma once

namespace tidelnk {

// Creates the link object.  Reads no settings and opens no port.
void StartLibrary();
// Frees the link object; a second call does nothing.
void UnloadLibrary();

}  // namespace tidelnk
