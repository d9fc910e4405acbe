#include "link/link_state.h"

#include <algorithm>
#include <span>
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
// data packet the length field and the checksum become '*' too.  The copy is made of the
// bytes up to the marker alone, so that no copy of the password is made for the trace.
// `first` and `second` are one packet, as its two writes sent it.
std::vector<uint8_t> MaskedCopy(std::span<const uint8_t> first, std::span<const uint8_t> second) {
  static constexpr std::string_view marker = "SEND PASSWORD ";
  static constexpr std::string_view mask = "********";
  const size_t count = first.size() + second.size();
  auto at = [&](size_t i) { return i < first.size() ? first[i] : second[i - first.size()]; };
  size_t found = count;
  for (size_t i = 0; i + marker.size() <= count && found == count; ++i) {
    size_t n = 0;
    while (n < marker.size() && at(i + n) == static_cast<uint8_t>(marker[n])) ++n;
    if (n == marker.size()) found = i;
  }
  const size_t kept = found == count ? count : found + marker.size();
  std::vector<uint8_t> copy;
  copy.reserve(kept + mask.size() + 3);
  for (size_t i = 0; i < kept; ++i) copy.push_back(at(i));
  if (found == count) return copy;
  copy.insert(copy.end(), mask.begin(), mask.end());
  const bool data_packet = count >= DataHeaderLength && at(LeadInLength) == StartMark && found >= DataHeaderLength;
  if (data_packet) {
    copy[13] = copy[14] = '*';
    copy.insert(copy.end(), {0, '*', '*'});
  }
  return copy;
}

void Trace(int direction, std::span<const uint8_t> first, std::span<const uint8_t> second, uint8_t outcome) {
  const TraceHook& hook = Hook();
  if (!hook || first.size() + second.size() == 0) return;
  const std::vector<uint8_t> copy = MaskedCopy(first, second);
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
void TraceSent(const uint8_t* bytes, size_t count, uint8_t outcome) { Trace(0, {bytes, count}, {}, outcome); }
void TraceSent(std::span<const uint8_t> first, std::span<const uint8_t> second, uint8_t outcome) {
  Trace(0, first, second, outcome);
}
void TraceReceived(const uint8_t* bytes, size_t count, uint8_t outcome) { Trace(1, {bytes, count}, {}, outcome); }
void TraceNote(const std::string& note) {
  Trace(2, {reinterpret_cast<const uint8_t*>(note.data()), note.size()}, {}, ReplyNone);
}

}  // namespace tidelnk
