#include "link/link_state.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "link/packets.h"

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

// A password command leaves nothing of the password in a trace, nor anything computed from
// it: what follows the marker becomes eight '*' whatever the password's length, and in a
// data packet the length field and the checksum become '*' too.
std::vector<uint8_t> MaskPassword(const uint8_t* bytes, size_t count) {
  static constexpr std::string_view marker = "SEND PASSWORD ";
  static constexpr std::string_view mask = "********";
  std::vector<uint8_t> copy(bytes, bytes + count);
  const auto at = std::search(copy.begin(), copy.end(), marker.begin(), marker.end());
  if (at == copy.end()) return copy;
  copy.erase(at + static_cast<long>(marker.size()), copy.end());
  copy.insert(copy.end(), mask.begin(), mask.end());
  const bool data_packet = count >= DataHeaderLength && bytes[LeadInLength] == StartMark &&
                           static_cast<size_t>(at - copy.begin()) >= DataHeaderLength;
  if (data_packet) {
    copy[13] = copy[14] = '*';
    copy.insert(copy.end(), {0, '*', '*'});
  }
  return copy;
}

void Trace(int direction, const uint8_t* bytes, size_t count, uint8_t outcome) {
  const TraceHook& hook = Hook();
  if (!hook || count == 0) return;
  const std::vector<uint8_t> copy = MaskPassword(bytes, count);
  hook(direction, copy.data(), static_cast<uint16_t>(std::min<size_t>(copy.size(), UINT16_MAX)), outcome);
}

// A packet that came behind the reply of an earlier read arrives, for this wait, now.
void TakeKeptReply() {
  if (Link.TakeKeptReply) Link.TakeKeptReply();
}

}  // namespace

bool LinkWaitUntil(std::optional<platform::Tick> deadline, const std::function<bool()>& done) {
  WaitScope scope;
  TakeKeptReply();
  return platform::WaitUntil(deadline, [&] { return done() || LinkGone() || Link.CancelHeld; });
}

bool LinkWaitFor(uint32_t timeout_ms, const std::function<bool()>& done) {
  WaitScope scope;
  TakeKeptReply();
  return platform::WaitFor(timeout_ms, [&] { return done() || LinkGone() || Link.CancelHeld; });
}

void LinkDispatchWaiting() {
  WaitScope scope;
  TakeKeptReply();
  platform::DispatchWaitingMessages();
}

void SetTraceHook(TraceHook hook) { Hook() = std::move(hook); }
bool TraceEnabled() { return static_cast<bool>(Hook()); }
void TraceSent(const uint8_t* bytes, size_t count, uint8_t outcome) { Trace(0, bytes, count, outcome); }
void TraceReceived(const uint8_t* bytes, size_t count, uint8_t outcome) { Trace(1, bytes, count, outcome); }
void TraceNote(const std::string& note) {
  Trace(2, reinterpret_cast<const uint8_t*>(note.data()), note.size(), ReplyNone);
}

}  // namespace tidelnk
