// The targets alive form a stack on the loop's thread; a request names the
// newest by its serial number, so that a late request cannot reach a dialog
// opened after it.  The call's part of a request is the link's (link_call).
#include "dialogs/cancel_request.h"

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

#include "platform/async_wake.h"

namespace tidelnk {
namespace {

// Read by RequestCancelOfCall in a signal handler: lock-free atomics only.
std::atomic<uint32_t> g_newest{0};     // serial of the newest target alive, 0 when none
std::atomic<uint32_t> g_requested{0};  // serial whose Cancel was asked for, 0 when none
static_assert(std::atomic<uint32_t>::is_always_lock_free);

struct Targets {
  std::vector<std::pair<uint32_t, CancelTarget*>> alive;  // oldest first
  uint32_t last_serial = 0;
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

CancelRegistration::CancelRegistration(CancelTarget& target)
    : serial_(NextSerial(TheTargets().last_serial)), wake_(ServeRequest) {
  TheTargets().alive.emplace_back(serial_, &target);
  PublishNewest();
}

CancelRegistration::~CancelRegistration() {
  std::erase_if(TheTargets().alive, [this](const auto& entry) { return entry.first == serial_; });
  PublishNewest();
}

bool RequestCancelOfCall() noexcept {
  const uint32_t newest = g_newest.load();
  // The call's part first: a dialog that the request closes may end the call at once (a
  // message closed ends its call), and the call must be cancelled by then.
  const bool runs = RequestCallCancel(/*keep_for_next=*/newest == 0);
  if (newest != 0) {
    g_requested.store(newest);
    platform::RaiseAsyncWake();
  }
  return runs;
}

void RequestCancel() noexcept { (void)RequestCancelOfCall(); }

}  // namespace tidelnk
