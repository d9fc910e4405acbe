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

}  // namespace tidelnk::platform
