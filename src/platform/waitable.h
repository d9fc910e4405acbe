// What the event loop waits on, the system's waitable thing: a file descriptor on Linux,
// which poll() watches, and a HANDLE on Windows (an event, a console's input, a process:
// any handle that WaitForMultipleObjects takes), held here as void* so that no system
// header is needed.
#pragma once

namespace tidelnk::platform {

#if defined(_WIN32)
using Waitable = void*;
inline constexpr Waitable NoWaitable = nullptr;
#else
using Waitable = int;
inline constexpr Waitable NoWaitable = -1;
#endif

}  // namespace tidelnk::platform
