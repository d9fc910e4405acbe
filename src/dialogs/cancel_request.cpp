// The targets alive form a stack on the loop's thread; a request names the
// newest by its serial number, so that a late request cannot reach a dialog
// opened after it.  Calls are numbered in the same way, so that a request that
// comes as one call returns cannot cancel the next.  The wake-up descriptor is
// a source of the loop while a call runs or a target lives.
#include "dialogs/cancel_request.h"

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

#include "link/link_state.h"
#include "platform/async_wake.h"
#include "platform/event_loop.h"

namespace tidelnk {
namespace {

// Read by RequestCancelOfCall in a signal handler: lock-free atomics only.
std::atomic<uint32_t> g_newest{0};          // serial of the newest target alive, 0 when none
std::atomic<uint32_t> g_requested{0};       // serial whose Cancel was asked for, 0 when none
std::atomic<uint32_t> g_call{0};            // serial of the call that runs, 0 when none
std::atomic<uint32_t> g_call_requested{0};  // serial of the call whose cancel was asked for
std::atomic<bool> g_call_cancelled{false};
static_assert(std::atomic<uint32_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

struct Targets {
  std::vector<std::pair<uint32_t, CancelTarget*>> alive;  // oldest first
  uint32_t last_serial = 0;
  uint32_t last_call = 0;
  int users = 0;  // targets alive, and the call that runs
  platform::EventLoop* loop = nullptr;
  platform::EventLoop::SourceId wake_source = 0;
};

Targets& TheTargets() {
  static Targets targets;
  return targets;
}

uint32_t NextSerial(uint32_t& last) {
  do {
    ++last;
  } while (last == 0);
  return last;
}

void ServeRequest() {
  platform::ClearAsyncWake();
  const uint32_t call = g_call_requested.exchange(0);
  if (call != 0 && call == g_call.load()) CancelCall();
  const uint32_t serial = g_requested.exchange(0);
  if (serial == 0) return;
  const auto& alive = TheTargets().alive;
  const auto it = std::find_if(alive.begin(), alive.end(), [serial](const auto& entry) { return entry.first == serial; });
  if (it != alive.end()) it->second->PressCancel();
}

void PublishNewest() {
  const auto& alive = TheTargets().alive;
  g_newest.store(alive.empty() ? 0 : alive.back().first);
}

// The wake-up descriptor is watched while anyone may be reached by a request.
void AddUser() {
  Targets& targets = TheTargets();
  if (targets.users++ > 0) return;
  const int fd = platform::PrepareAsyncWake();
  targets.loop = &platform::EventLoop::Current();
  targets.wake_source = fd < 0 ? 0 : targets.loop->AddFdSource(fd, platform::FdReadable, [](short) { ServeRequest(); });
}

void RemoveUser() {
  Targets& targets = TheTargets();
  if (--targets.users > 0 || targets.loop == nullptr) return;
  targets.loop->RemoveSource(targets.wake_source);
  targets.loop = nullptr;
  targets.wake_source = 0;
}

}  // namespace

CancelRegistration::CancelRegistration(CancelTarget& target) {
  Targets& targets = TheTargets();
  serial_ = NextSerial(targets.last_serial);
  AddUser();
  targets.alive.emplace_back(serial_, &target);
  PublishNewest();
}

CancelRegistration::~CancelRegistration() {
  std::erase_if(TheTargets().alive, [this](const auto& entry) { return entry.first == serial_; });
  PublishNewest();
  RemoveUser();
}

CallScope::CallScope() : outermost_(g_call.load() == 0) {
  if (!outermost_) return;
  ClearCancel();
  g_call_cancelled.store(false);
  AddUser();
  g_call.store(NextSerial(TheTargets().last_call));
}

CallScope::~CallScope() {
  if (!outermost_) return;
  g_call.store(0);
  ClearCancel();
  RemoveUser();
}

void CancelCall() {
  if (g_call.load() == 0) return;
  HoldCancel();
  g_call_cancelled.store(true);
}

bool CallCancelled() noexcept { return g_call_cancelled.load(); }

bool RequestCancelOfCall() noexcept {
  const uint32_t call = g_call.load();
  const uint32_t newest = g_newest.load();
  if (call == 0 && newest == 0) return false;
  if (call != 0) g_call_requested.store(call);
  if (newest != 0) g_requested.store(newest);
  platform::RaiseAsyncWake();
  return call != 0;
}

void RequestCancel() noexcept { (void)RequestCancelOfCall(); }

}  // namespace tidelnk
