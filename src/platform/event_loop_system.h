// What the event loop needs of the system it runs on: its clock and blocking step
// (SystemClock, in event_loop.h), what a descriptor source watches, and the system's own
// message queue.  Each system has its file (posix/event_loop_poll.cpp, win32/event_loop_win32.cpp).
#pragma once

#include <optional>

#include "platform/event_loop.h"

namespace tidelnk::platform {

// What the blocking step watches for descriptor `fd` and `events`; nullopt when `fd` is no
// open descriptor that can be watched.
std::optional<WatchedFd> Watchable(int fd, short events);

// Serves the system's message queue of the calling thread, where the system has one for it
// (Windows): each waiting message is translated and dispatched there, until the queue is
// empty (false) or its quit message comes (true, with `out` the loop's WM_QUIT and the exit
// code).  False at once where the system has no such queue.
bool TakeSystemMessage(Message& out);

}  // namespace tidelnk::platform
