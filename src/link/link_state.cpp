#include "link/link_state.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

namespace tidelnk {

LinkState& Link = *new LinkState;

namespace {

TraceHook& Hook() {
  static TraceHook hook;
  return hook;
}

class WaitScope {
 public:
  WaitScope() { ++Link.WaitDepth; }
  ~WaitScope() { --Link.WaitDepth; }
  WaitScope(const WaitScope&) = delete;
  WaitScope& operator=(const WaitScope&) = delete;
};

// Replaces the text behind "SEND PASSWORD " with '*' so that no password reaches a trace.
void MaskPassword(std::vector<uint8_t>& bytes) {
  static constexpr std::string_view marker = "SEND PASSWORD ";
  auto at = std::search(bytes.begin(), bytes.end(), marker.begin(), marker.end());
  if (at == bytes.end()) return;
  for (auto it = at + static_cast<long>(marker.size()); it != bytes.end() && *it != 0; ++it) *it = '*';
}

void Trace(int direction, const uint8_t* bytes, size_t count, uint8_t outcome) {
  const TraceHook& hook = Hook();
  if (!hook || count == 0) return;
  std::vector<uint8_t> copy(bytes, bytes + count);
  MaskPassword(copy);
  hook(direction, copy.data(), static_cast<uint16_t>(std::min<size_t>(copy.size(), UINT16_MAX)), outcome);
}

}  // namespace

bool LinkWaitUntil(std::optional<platform::Tick> deadline, const std::function<bool()>& done) {
  WaitScope scope;
  return platform::WaitUntil(deadline, done);
}

bool LinkWaitFor(uint32_t timeout_ms, const std::function<bool()>& done) {
  WaitScope scope;
  return platform::WaitFor(timeout_ms, done);
}

void LinkDispatchWaiting() {
  WaitScope scope;
  platform::DispatchWaitingMessages();
}

void SetTraceHook(TraceHook hook) { Hook() = std::move(hook); }
bool TraceEnabled() { return static_cast<bool>(Hook()); }
void TraceSent(const uint8_t* bytes, size_t count, uint8_t outcome) { Trace(0, bytes, count, outcome); }
void TraceReceived(const uint8_t* bytes, size_t count, uint8_t outcome) { Trace(1, bytes, count, outcome); }

}  // namespace tidelnk
