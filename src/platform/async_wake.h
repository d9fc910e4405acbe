// A wake-up of the loop that a signal handler or another thread may raise: one
// descriptor for the process that becomes readable when raised, so that a
// loop watching it turns at once and does on its own thread what was asked.
#pragma once

namespace tidelnk::platform {

// Makes the wake-up descriptor on first use and returns it (-1 when the system has none to
// give).  Call it on an ordinary thread, never from a signal handler.  The descriptor is
// never closed, so that a late raise never writes to a reused one.
int PrepareAsyncWake();
// Makes the descriptor readable.  Async-signal-safe and safe from any thread; does nothing
// before PrepareAsyncWake.
void RaiseAsyncWake() noexcept;
// Takes back every raise so far: the descriptor is no longer readable.
void ClearAsyncWake() noexcept;

// Reads what waits on `fd`, a descriptor to which a signal handler writes the number of each
// signal it caught as one byte (a self-pipe, such as Python's signal.set_wakeup_fd), and
// passes the bytes on to `forward_fd` unless it is -1 (non-blocking, as a wake-up descriptor
// is: what does not fit is dropped).  Both are read and written without waiting when
// non-blocking; `fd` must be.  True when SIGINT was among them.
bool TakeSignalNumbers(int fd, int forward_fd) noexcept;

}  // namespace tidelnk::platform
