// What the event loop needs of the system it runs on: its clock and blocking step
// (SystemClock, in event_loop.h), whether a waitable thing can be watched, and the system's own
// message queue.  Each system has its file (posix/event_loop_poll.cpp, win32/event_loop_win32.cpp).
#pragma once

#include "platform/event_loop.h"

namespace tidelnk::platform {

// Whether `waitable` is open, so that the blocking step can watch it: an open descriptor,
// or a handle that a wait takes.
bool CanWait(Waitable waitable);

// Serves the system's message queue of the calling thread, where the system has one for it
// (Windows): each waiting message is translated and dispatched there, until the queue is
// empty (false) or its quit message comes (true, with `out` the loop's WM_QUIT and the exit
// code).  False at once where the system has no such queue.
bool TakeSystemMessage(Message& out);

}  // namespace tidelnk::platform
