// The calling thread's message queue and its event sources.  What the system gives (the
// clock, the blocking step, what can be watched, and the system's own message queue) is
// reached through event_loop_system.h.
#include "platform/event_loop.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "platform/event_loop_system.h"

namespace tidelnk::platform {
namespace {

constexpr short AlwaysWatched = SourceError | SourceHangUp | SourceInvalid;
// Events after which a source has nothing more to report: it ends.
constexpr short FinalEvents = SourceHangUp | SourceInvalid;

// Every loop alive on this thread, so that a dying MessageTarget can take its
// messages out of them.  Plain pointers with constant initialisation: they stay
// valid to read while the thread's other thread_local objects are destroyed.
struct LiveLoop {
  LiveLoop* next = nullptr;
  std::deque<Message> queue;
};
thread_local LiveLoop* t_live_loops = nullptr;

// The thread's own loop (Current()), and whether it has been destroyed at thread exit.
thread_local EventLoop* t_current = nullptr;
thread_local bool t_current_retired = false;

struct CurrentLoopOwner {
  CurrentLoopOwner() = default;
  CurrentLoopOwner(const CurrentLoopOwner&) = delete;
  CurrentLoopOwner& operator=(const CurrentLoopOwner&) = delete;
  ~CurrentLoopOwner() {
    EventLoop* loop = t_current;
    t_current = nullptr;
    t_current_retired = true;
    delete loop;
  }
};

}  // namespace

MessageTarget::~MessageTarget() {
  for (LiveLoop* loop = t_live_loops; loop != nullptr; loop = loop->next) {
    std::erase_if(loop->queue, [this](const Message& m) { return m.target == this; });
  }
}

struct EventLoop::Impl : LiveLoop {
  struct Source {
    Watched watched;  // what the blocking step watches: the waitable thing and its events
    std::function<void(short)> on_ready;
  };
  struct Timer {
    Tick due;
    std::function<void()> on_due;
  };

  Clock* clock = &SystemClock();
  BlockingStep* step = nullptr;  // a GUI's blocking step, in place of the clock's
  // Ordered by id, that is by the order in which they were added.  Shared so that a
  // callback stays alive while it runs even when it removes its own source.
  std::map<SourceId, std::shared_ptr<Source>> sources;
  std::map<SourceId, Timer> timers;
  SourceId last_id = 0;
  // Counts the rounds of serving; a change while callbacks of one round run shows that
  // a nested wait has served the sources in between.
  uint64_t rounds = 0;
  // A blocking round has just served every source that was ready: the look that a wait
  // makes right after it would find nothing new, and is left out (a source added or
  // switched on since is looked at).
  bool just_served = false;

  SourceId NewId() {
    do {
      ++last_id;
    } while (last_id == 0 || sources.count(last_id) != 0 || timers.count(last_id) != 0);
    return last_id;
  }

  // One round: block in the clock for at most `timeout_ms` (0: just look), run the
  // callbacks of the ready sources, then the due timers.  A look (`block` false) with no
  // sources to look at skips the clock, but not a GUI's step, whose own events
  // want serving at every look.
  void Serve(int timeout_ms, bool block) {
    const bool skip_look = !block && just_served && step == nullptr;
    just_served = false;
    if (!skip_look && (block || !sources.empty() || step != nullptr)) {
      std::vector<Watched> watched;
      std::vector<SourceId> ids;
      watched.reserve(sources.size());
      ids.reserve(sources.size());
      for (const auto& [id, source] : sources) {
        watched.push_back(source->watched);
        ids.push_back(id);
      }
      const int ready = step != nullptr ? step->Block(watched, timeout_ms) : clock->Block(watched, timeout_ms);
      const uint64_t round = ++rounds;
      if (ready > 0) {
        for (size_t i = 0; i < watched.size(); ++i) {
          if (watched[i].revents == 0) continue;
          const auto it = sources.find(ids[i]);
          if (it == sources.end()) continue;  // removed by an earlier callback
          const std::shared_ptr<Source> source = it->second;
          // Events switched off by an earlier callback of this round are not reported.
          const auto revents = static_cast<short>(watched[i].revents & (source->watched.events | AlwaysWatched));
          if (revents == 0) continue;
          // A hung-up or closed source would be ready at every poll from now on: its
          // source goes before its callback runs this last time, so that nothing spins on
          // it and a wait nested in the callback does not report it again.
          if ((revents & FinalEvents) != 0) sources.erase(it);
          if (source->on_ready) source->on_ready(revents);
          // A nested wait inside the callback has polled again and served what was ready;
          // what this round saw is stale now.
          if (rounds != round) break;
        }
      }
    }
    RunDueTimers();
    just_served = block;
  }

  void RunDueTimers() {
    if (timers.empty()) return;
    const Tick now = clock->Now();
    // Most overdue first; ties in the order the timers were added.
    std::vector<std::pair<int32_t, SourceId>> due;
    for (const auto& [id, timer] : timers) {
      if (!TickIsAfter(timer.due, now)) due.emplace_back(static_cast<int32_t>(timer.due - now), id);
    }
    std::sort(due.begin(), due.end());
    for (const auto& entry : due) {
      const auto it = timers.find(entry.second);
      if (it == timers.end()) continue;  // cancelled by an earlier callback
      // One-shot: gone before its callback runs, so cancelling itself there is harmless.
      std::function<void()> on_due = std::move(it->second.on_due);
      timers.erase(it);
      if (on_due) on_due();
    }
  }

  SourceId Add(const Watched& watched, std::function<void(short)> on_ready);

  void Remove(SourceId id) {
    sources.erase(id);
    timers.erase(id);
  }
};

EventLoop& EventLoop::Current() {
  if (t_current == nullptr) {
    t_current = new EventLoop;
    // Once the owner has gone at thread exit, a loop wanted by a later destructor is
    // left alive for the rest of the thread's life instead.
    if (!t_current_retired) {
      thread_local CurrentLoopOwner owner;
      (void)owner;
    }
  }
  return *t_current;
}

EventLoop::EventLoop() : impl_(new Impl) {
  impl_->next = t_live_loops;
  t_live_loops = impl_;
}

EventLoop::~EventLoop() {
  for (LiveLoop** link = &t_live_loops; *link != nullptr; link = &(*link)->next) {
    if (*link == impl_) {
      *link = impl_->next;
      break;
    }
  }
  delete impl_;
}

void EventLoop::SetClock(Clock* clock) { impl_->clock = clock != nullptr ? clock : &SystemClock(); }

Tick EventLoop::Now() { return impl_->clock->Now(); }

void EventLoop::SetBlockingStep(BlockingStep* step) { impl_->step = step; }

BlockingStep* EventLoop::CurrentBlockingStep() const { return impl_->step; }

void EventLoop::PostMessage(MessageTarget* target, uint16_t message, uint16_t wparam, uint32_t lparam) {
  impl_->queue.push_back(Message{target, message, wparam, lparam});
}

void EventLoop::PostQuitMessage(int exit_code) {
  PostMessage(nullptr, WM_QUIT, 0, static_cast<uint32_t>(exit_code));
}

bool EventLoop::PeekMessage(Message& out) {
  impl_->Serve(0, false);
  // The system's own queue (windows of the caller and of the dialogs) is served after the
  // loop's: its messages are dispatched there, and its quit message comes back as ours.
  if (impl_->queue.empty()) return TakeSystemMessage(out);
  out = impl_->queue.front();
  impl_->queue.pop_front();
  return true;
}

void EventLoop::TranslateMessage(const Message&) {}

int32_t EventLoop::DispatchMessage(const Message& message) {
  if (message.target == nullptr) {
    return DefWindowProc(nullptr, message.message, message.wparam, message.lparam);
  }
  return message.target->WindowProc(message.message, message.wparam, message.lparam);
}

int32_t EventLoop::DefWindowProc(MessageTarget*, uint16_t, uint16_t, uint32_t) { return 0; }

EventLoop::SourceId EventLoop::AddSource(Waitable waitable, short events, std::function<void(short revents)> on_ready) {
  if (!CanWait(waitable)) return 0;  // not open
  return impl_->Add(Watched{waitable, events, 0}, std::move(on_ready));
}

EventLoop::SourceId EventLoop::Impl::Add(const Watched& watched, std::function<void(short)> on_ready) {
  const SourceId id = NewId();
  sources.emplace(id, std::make_shared<Source>(Source{watched, std::move(on_ready)}));
  just_served = false;
  return id;
}

void EventLoop::SetSourceEvents(SourceId id, short events) {
  const auto it = impl_->sources.find(id);
  if (it == impl_->sources.end()) return;
  if ((events & ~it->second->watched.events) != 0) impl_->just_served = false;
  it->second->watched.events = events;
}

void EventLoop::RemoveSource(SourceId id) { impl_->Remove(id); }

EventLoop::SourceId EventLoop::AddTimer(Tick due, std::function<void()> on_due) {
  const SourceId id = impl_->NewId();
  impl_->timers.emplace(id, Impl::Timer{due, std::move(on_due)});
  return id;
}

void EventLoop::CancelTimer(SourceId id) { impl_->Remove(id); }

void EventLoop::MoveTimer(SourceId id, Tick due) {
  const auto it = impl_->timers.find(id);
  if (it != impl_->timers.end()) it->second.due = due;
}

void EventLoop::BlockUntil(std::optional<Tick> deadline) {
  if (!impl_->queue.empty()) return;
  const Tick now = impl_->clock->Now();
  int64_t timeout = -1;
  if (deadline) {
    // A wait ends once the tick count is past its deadline: one tick after it.
    timeout = std::max<int64_t>(0, int64_t{static_cast<int32_t>(*deadline - now)} + 1);
  }
  for (const auto& [id, timer] : impl_->timers) {
    const int64_t until_due = std::max<int64_t>(0, static_cast<int32_t>(timer.due - now));
    if (timeout < 0 || until_due < timeout) timeout = until_due;
  }
  impl_->Serve(static_cast<int>(std::min<int64_t>(timeout, INT_MAX)), true);
}

void DispatchWaitingMessages() {
  EventLoop& loop = EventLoop::Current();
  Message message;
  while (loop.PeekMessage(message)) {
    if (message.message == WM_QUIT) std::exit(static_cast<int>(static_cast<int32_t>(message.lparam)));
    loop.TranslateMessage(message);
    loop.DispatchMessage(message);
  }
}

bool WaitUntil(std::optional<Tick> deadline, const std::function<bool()>& done) {
  EventLoop& loop = EventLoop::Current();
  for (;;) {
    DispatchWaitingMessages();
    // The queue is empty now.  Either end condition ends the wait; the result says
    // whether `done` held, also when the deadline has passed as well.
    const bool late = deadline.has_value() && TickIsAfter(loop.Now(), *deadline);
    if (done && done()) return true;
    if (late) return false;
    loop.BlockUntil(deadline);
  }
}

bool WaitFor(uint32_t timeout_ms, const std::function<bool()>& done) {
  return WaitUntil(EventLoop::Current().Now() + timeout_ms, done);
}

}  // namespace tidelnk::platform
