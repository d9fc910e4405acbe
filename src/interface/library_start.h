// The library's start and its unload step.
#pragma once

namespace tidelnk {

// Creates the link object.  Reads no settings and opens no port.
void StartLibrary();
// Frees the link object; a second call does nothing.
void UnloadLibrary();

}  // namespace tidelnk
