// The calling thread's message queue, in place of the Windows one: posted
// messages addressed to handler objects (hidden notification targets), a quit
// message carrying an exit code, and event sources (the system's waitable
// things and one-shot timers) whose callbacks post what they have.  No threads:
// one loop per thread, created on first use.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>

#include "platform/waitable.h"

namespace tidelnk::platform {

// Milliseconds of a monotonic clock, 32 bits, wrapping like GetTickCount.
using Tick = uint32_t;

// True when `now` lies past `deadline`, across a wrap of the counter.
constexpr bool TickIsAfter(Tick now, Tick deadline) { return static_cast<int32_t>(now - deadline) > 0; }

inline constexpr uint16_t WM_QUIT = 0x0012;
inline constexpr uint16_t WM_COMMNOTIFY = 0x0044;

// A hidden window: an object that receives posted messages.  Destroying it drops
// the messages still queued for it.
class MessageTarget {
 public:
  MessageTarget() = default;
  MessageTarget(const MessageTarget&) = delete;
  MessageTarget& operator=(const MessageTarget&) = delete;
  virtual ~MessageTarget();
  virtual int32_t WindowProc(uint16_t message, uint16_t wparam, uint32_t lparam) = 0;
};

struct Message {
  MessageTarget* target = nullptr;  // null for the quit message
  uint16_t message = 0;
  uint16_t wparam = 0;
  uint32_t lparam = 0;  // the exit code, for WM_QUIT
};

// One source for the blocking step: like struct pollfd, without the system's header.
struct Watched {
  Waitable waitable = NoWaitable;
  short events = 0;
  short revents = 0;
};

// The clock and the blocking step of a loop.  The system clock reads steady_clock and
// blocks in poll(); tests substitute a virtual clock on which time-outs pass at once.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual Tick Now() = 0;
  // Blocks until one of `sources` is ready or `timeout_ms` has passed (-1: no limit) and
  // fills in revents.  Returns the number of ready sources, 0 on time-out, -1 on an error.
  virtual int Block(std::span<Watched> sources, int timeout_ms) = 0;
};

Clock& SystemClock();

// A blocking step in place of the clock's: a GUI toolkit that has windows up blocks the
// loop in its own main context, with the loop's sources as sources there, so that its
// windows paint and answer while the library waits.  It serves the loop's looks (a time-out
// of 0) as well as its waits.
class BlockingStep {
 public:
  virtual ~BlockingStep() = default;
  // As Clock::Block.  May return 0 before the time-out, with nothing ready, once it has
  // served events of its own (a click): the loop then looks at its end conditions again.
  virtual int Block(std::span<Watched> sources, int timeout_ms) = 0;
};

// Event bits of a source, the values of poll().  A handle on Windows has one event of its
// own, signalled, which is reported as SourceReadable; SourceInvalid is a handle that is
// no longer open.
inline constexpr short SourceReadable = 0x001;  // POLLIN
inline constexpr short SourceWritable = 0x004;  // POLLOUT
inline constexpr short SourceError = 0x008;     // POLLERR
inline constexpr short SourceHangUp = 0x010;    // POLLHUP
inline constexpr short SourceInvalid = 0x020;   // POLLNVAL

class EventLoop {
 public:
  using SourceId = uint32_t;

  // The loop of the calling thread.
  static EventLoop& Current();

  EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;
  ~EventLoop();

  // Test seam: replaces the clock and blocking step (null restores the system clock);
  // tests put a virtual clock here.
  void SetClock(Clock* clock);
  Tick Now();
  // The GUI's hook: every look and wait of this loop blocks in `step` from now on (null
  // gives the clock's own step back).  The clock still tells the time.
  void SetBlockingStep(BlockingStep* step);
  BlockingStep* CurrentBlockingStep() const;

  void PostMessage(MessageTarget* target, uint16_t message, uint16_t wparam, uint32_t lparam);
  void PostQuitMessage(int exit_code);

  // PeekMessage with removal: first lets every source post what it has (ready sources,
  // due timers) without blocking, then takes the oldest message.  False when none waits.
  // Messages whose target has been destroyed are gone from the queue; a message taken
  // here must be dispatched before its target may be destroyed.
  bool PeekMessage(Message& out);
  void TranslateMessage(const Message& message);  // nothing to translate: no keyboard input
  int32_t DispatchMessage(const Message& message);
  static int32_t DefWindowProc(MessageTarget* target, uint16_t message, uint16_t wparam,
                               uint32_t lparam);

  // A source: `on_ready` runs with the ready events (including error, hang-up and invalid,
  // which are always watched) whenever the loop peeks or blocks.  A hang-up or invalid
  // (SourceHangUp, SourceInvalid) ends the source: its callback runs once more with those
  // events, and the source is gone by then, so a dead descriptor or a closed handle never
  // keeps the loop busy; removing it afterwards is harmless.  A handle is watched while
  // `events` holds SourceReadable; one that stays signalled (a manual-reset event) is
  // ready at every look until the callback resets it, while an auto-reset event is reset
  // by the wait that reports it.  Returns the source's id, never 0 for a source; 0 means
  // refused: `waitable` is not open.
  [[nodiscard]] SourceId AddSource(Waitable waitable, short events, std::function<void(short revents)> on_ready);
  void SetSourceEvents(SourceId id, short events);
  // Safe from inside any callback, its own included: a removed source's callback does not
  // run again, not even later in the same round.  Removes a timer as well; an unknown id
  // is ignored.
  void RemoveSource(SourceId id);

  // A one-shot timer that runs `on_due` once the clock has reached `due` (wrap-safe: a due
  // tick up to 2^31-1 ms back counts as reached).  Timers due together run most overdue
  // first.
  SourceId AddTimer(Tick due, std::function<void()> on_due);
  void CancelTimer(SourceId id);  // as RemoveSource
  // Moves a timer that has not run yet to `due`; an unknown id is ignored.
  void MoveTimer(SourceId id, Tick due);

  // Serves the sources once, blocking until a source is ready, a timer is due or the
  // deadline has come (no deadline: until a source fires).  Returns at once when a message
  // is already waiting.
  void BlockUntil(std::optional<Tick> deadline);

 private:
  struct Impl;
  Impl* impl_;
};

// The reply wait: dispatch every waiting message; only when the queue is empty, end when
// the deadline has passed or `done` holds; otherwise block until the next source event or
// the deadline, and go round again.  A quit message ends the program with its exit code.
// No deadline waits for `done` alone.  True when `done` held as the wait ended (also when
// the deadline had passed as well).  The deadline has passed once the tick count is beyond
// it (TickIsAfter), so a wait of N ms ends at the first tick after N ms; a deadline more
// than 2^31-1 ms ahead counts as passed.
bool WaitUntil(std::optional<Tick> deadline, const std::function<bool()>& done);
// The same with a deadline `timeout_ms` from now.
bool WaitFor(uint32_t timeout_ms, const std::function<bool()>& done);
// Dispatches the messages waiting now, without blocking (a quit message ends the program).
void DispatchWaitingMessages();

}  // namespace tidelnk::platform
