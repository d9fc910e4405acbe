// What the handling of signals keeps, shared by its portable part (signals.cpp) and the
// system's (posix/ or win32/signals.cpp): plain values and lock-free atomics only, which a
// signal handler may read.
#pragma once

#include <atomic>
#include <cstddef>

namespace tidelnk::cli {
namespace signal_state {

inline constexpr int RemovalSlots = 8;
inline constexpr size_t PathRoom = 4096;

extern std::atomic<int> signals;        // how many came
extern std::atomic<int> first_signal;   // the number of the first, or 0
extern std::atomic<bool> end_at_once;   // an EndAtOnceScope lives
extern std::atomic<int> library_calls;  // LibraryCallScopes that live
extern std::atomic<bool> work_done;
// The temporary files that the forced end removes: the paths whose slot is used.
extern std::atomic<bool> removal_used[RemovalSlots];
extern char removal_path[RemovalSlots][PathRoom];

// What the forced end says through `write_error` (an async-signal-safe write to stderr):
// that the signal cancelled nothing once the work was `done`, else `what` and what was done.
void SayHowTheRunEnded(bool done, const char* what, void (*write_error)(const char*));

}  // namespace signal_state

// The system's forced end: the terminal put back, the temporary files and the scratch folder
// removed, `what` ("ended at once.") and what was done said, and the process ended at once
// with 128 + `signal_number` (0 once the work was done).
[[noreturn]] void ForcedEnd(int signal_number, const char* what);

}  // namespace tidelnk::cli
