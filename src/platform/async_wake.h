// A wake-up of the loop that a signal handler or another thread may raise: one
// waitable thing for the process (an eventfd on Linux, a manual-reset event on Windows)
// that becomes ready when raised, so that a loop watching it turns at once and does on
// its own thread what was asked.
#pragma once

#include "platform/waitable.h"

namespace tidelnk::platform {

// Makes the wake-up on first use and returns it, for the loop to watch as readable
// (NoWaitable when the system has none to give).  Call it on an ordinary thread, never from
// a signal handler.  It is never closed, so that a late raise never writes to a reused one.
Waitable PrepareAsyncWake();
// Makes the wake-up ready.  Async-signal-safe and safe from any thread; does nothing
// before PrepareAsyncWake.
void RaiseAsyncWake() noexcept;
// Takes back every raise so far: the wake-up is no longer ready.
void ClearAsyncWake() noexcept;

// Reads what waits on `fd`, a descriptor to which a signal handler writes the number of each
// signal it caught as one byte (a self-pipe, such as Python's signal.set_wakeup_fd), and
// passes the bytes on to `forward_fd` unless it is -1 (non-blocking, as a wake-up descriptor
// is: what does not fit is dropped).  Both are read and written without waiting when
// non-blocking; `fd` must be.  True when SIGINT was among them.
bool TakeSignalNumbers(int fd, int forward_fd) noexcept;

}  // namespace tidelnk::platform
