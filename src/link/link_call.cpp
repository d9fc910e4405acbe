// A request is one flag: the call that runs takes it at the loop's next turn,
// and a call that starts takes one left from before it.  So a request is never
// lost and never late by more than the loop's turn: one that comes as a call
// returns, after its last wait, cancels the next call instead.  The wake-up
// is a source of the loop while a call runs or a user lives.
#include "link/link_call.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "link/link_state.h"
#include "platform/async_wake.h"
#include "platform/event_loop.h"

namespace tidelnk {
namespace {

// Read and written by RequestCallCancel in a signal handler: lock-free atomics only.
std::atomic<bool> g_call_runs{false};
std::atomic<bool> g_requested{false};  // a cancel asked for and not yet made
std::atomic<bool> g_call_cancelled{false};
static_assert(std::atomic<bool>::is_always_lock_free);

struct WakeWatch {
  std::vector<void (*)()> serves;  // of the users alive, oldest first; null for a call
  platform::EventLoop* loop = nullptr;
  platform::EventLoop::SourceId source = 0;
};

WakeWatch& TheWatch() {
  static WakeWatch watch;
  return watch;
}

void HoldCancel() {
  Link.CancelHeld = 1;
  Link.RxCancel = 1;
  Link.TxCancel = 1;
}

// An exported call starts with the hold and both cancel flags clear and clears them as it
// returns, so that nothing of one call's cancel (nor the flag a complete transfer leaves
// set) reaches the next.
void ClearCancel() {
  Link.CancelHeld = 0;
  Link.RxCancel = 0;
  Link.TxCancel = 0;
}

void ServeWake() {
  platform::ClearAsyncWake();
  // Outside a call the request waits for the next one.
  if (g_call_runs.load() && g_requested.exchange(false)) CancelCall();
  std::vector<void (*)()> serves;
  for (const auto serve : TheWatch().serves) {
    if (serve != nullptr && std::find(serves.begin(), serves.end(), serve) == serves.end()) serves.push_back(serve);
  }
  for (const auto serve : serves) serve();
}

void AddUser(void (*serve)()) {
  WakeWatch& watch = TheWatch();
  watch.serves.push_back(serve);
  if (watch.serves.size() > 1) return;
  const platform::Waitable wake = platform::PrepareAsyncWake();
  watch.loop = &platform::EventLoop::Current();
  watch.source =
      wake == platform::NoWaitable ? 0 : watch.loop->AddSource(wake, platform::SourceReadable, [](short) { ServeWake(); });
}

void RemoveUser(void (*serve)()) {
  WakeWatch& watch = TheWatch();
  const auto it = std::find(watch.serves.rbegin(), watch.serves.rend(), serve);
  if (it != watch.serves.rend()) watch.serves.erase(std::next(it).base());
  if (!watch.serves.empty() || watch.loop == nullptr) return;
  watch.loop->RemoveSource(watch.source);
  watch.loop = nullptr;
  watch.source = 0;
}

}  // namespace

CallScope::CallScope() : outermost_(!g_call_runs.load()) {
  if (!outermost_) return;
  ClearCancel();
  g_call_cancelled.store(false);
  AddUser(nullptr);
  g_call_runs.store(true);
  if (g_requested.exchange(false)) {
    CancelCall();
    cancelled_at_start_ = true;
  }
}

CallScope::~CallScope() {
  if (!outermost_) return;
  g_call_runs.store(false);
  // A request that came for this call once it was cancelled asks for nothing more.
  if (g_call_cancelled.load()) g_requested.store(false);
  ClearCancel();
  RemoveUser(nullptr);
}

void CancelCall() {
  if (!g_call_runs.load()) return;
  HoldCancel();
  g_call_cancelled.store(true);
}

bool CallCancelled() noexcept { return g_call_cancelled.load(); }

bool CallCancelHeld() { return Link.CancelHeld != 0; }

bool RequestCallCancel(bool keep_for_next) noexcept {
  const bool runs = g_call_runs.load();
  if (!runs && !keep_for_next) return false;
  g_requested.store(true);
  // Also when none runs: one that has just begun, past its look for a request, takes it at
  // the loop's next turn.
  platform::RaiseAsyncWake();
  return runs;
}

CancelWakeUser::CancelWakeUser(void (*serve)()) : serve_(serve) { AddUser(serve_); }

CancelWakeUser::~CancelWakeUser() { RemoveUser(serve_); }

}  // namespace tidelnk
