// The targets alive form a stack on the loop's thread; a request names the
// newest by its serial number, so that a late request cannot reach a dialog
// opened after it.  The wake-up descriptor is a source of the loop while any
// target lives.
#include "dialogs/cancel_request.h"

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

#include "platform/async_wake.h"
#include "platform/event_loop.h"

namespace tidelnk {
namespace {

// Read by RequestCancel in a signal handler: lock-free atomics only.
std::atomic<uint32_t> g_newest{0};     // serial of the newest target alive, 0 when none
std::atomic<uint32_t> g_requested{0};  // serial whose Cancel was asked for, 0 when none
std::atomic<bool> g_pressed{false};
static_assert(std::atomic<uint32_t>::is_always_lock_free);

struct Targets {
  std::vector<std::pair<uint32_t, CancelTarget*>> alive;  // oldest first
  uint32_t last_serial = 0;
  platform::EventLoop* loop = nullptr;
  platform::EventLoop::SourceId wake_source = 0;
};

Targets& TheTargets() {
  static Targets targets;
  return targets;
}

void ServeRequest() {
  platform::ClearAsyncWake();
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

}  // namespace

CancelRegistration::CancelRegistration(CancelTarget& target) {
  Targets& targets = TheTargets();
  do {
    serial_ = ++targets.last_serial;
  } while (serial_ == 0);
  if (targets.alive.empty()) {
    const int fd = platform::PrepareAsyncWake();
    targets.loop = &platform::EventLoop::Current();
    targets.wake_source = fd < 0 ? 0 : targets.loop->AddFdSource(fd, platform::FdReadable, [](short) { ServeRequest(); });
  }
  targets.alive.emplace_back(serial_, &target);
  PublishNewest();
}

CancelRegistration::~CancelRegistration() {
  Targets& targets = TheTargets();
  std::erase_if(targets.alive, [this](const auto& entry) { return entry.first == serial_; });
  PublishNewest();
  if (targets.alive.empty() && targets.loop != nullptr) {
    targets.loop->RemoveSource(targets.wake_source);
    targets.loop = nullptr;
    targets.wake_source = 0;
  }
}

bool CancelPressed() noexcept { return g_pressed.load(); }
void NoteCancelPressed() noexcept { g_pressed.store(true); }
void ForgetCancelPressed() noexcept { g_pressed.store(false); }

bool CancelTargetUp() noexcept { return g_newest.load() != 0; }

void RequestCancel() noexcept {
  const uint32_t newest = g_newest.load();
  if (newest == 0) return;
  g_requested.store(newest);
  platform::RaiseAsyncWake();
}

}  // namespace tidelnk
