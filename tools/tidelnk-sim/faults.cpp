// Fault grammar and the counters that decide when a counted fault fires.
#include "faults.h"

#include <algorithm>
#include <charconv>

namespace tidelnk::sim {

const char* const kFaultGrammar =
    "Faults (counted ones count from when they are armed; several may be armed):\n"
    "  corrupt@N          the N-th data packet sent goes out with a wrong checksum\n"
    "  drop@N             the N-th data packet sent is not sent at all\n"
    "  can-tx@N           CAN is sent instead of the N-th data packet, abandoning the transfer\n"
    "  nak@N              the N-th good data packet received is answered with NAK\n"
    "  can-rx@N           the N-th good data packet received is answered with CAN, abandoning\n"
    "  chunk:SIZE:GAP_MS  from now on every write goes out in pieces of SIZE bytes, GAP_MS apart\n"
    "  noise:COUNT        from now on COUNT junk bytes go before every packet (0 stops it)\n"
    "  silent             from now on read but never answer\n"
    "  clear              remove all faults\n";

namespace {

struct CountedEntry {
  std::string_view name;
  FaultRule::Kind kind;
};

constexpr CountedEntry kCounted[] = {
    {"corrupt", FaultRule::Kind::Corrupt}, {"drop", FaultRule::Kind::Drop}, {"can-tx", FaultRule::Kind::CanTx},
    {"nak", FaultRule::Kind::Nak},         {"can-rx", FaultRule::Kind::CanRx},
};

// A decimal number of digits only, within [low, high].
std::optional<uint32_t> Number(std::string_view text, uint32_t low, uint32_t high) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value < low || value > high) return std::nullopt;
  return static_cast<uint32_t>(value);
}

bool IsTx(FaultRule::Kind kind) {
  return kind == FaultRule::Kind::Corrupt || kind == FaultRule::Kind::Drop || kind == FaultRule::Kind::CanTx;
}

}  // namespace

std::string_view CountedName(FaultRule::Kind kind) {
  for (const auto& counted : kCounted) {
    if (counted.kind == kind) return counted.name;
  }
  return "?";
}

std::optional<FaultRule> ParseFault(std::string_view text) {
  FaultRule rule;
  if (text == "silent") {
    rule.kind = FaultRule::Kind::Silent;
    return rule;
  }
  if (text == "clear") {
    rule.kind = FaultRule::Kind::Clear;
    return rule;
  }
  if (text.starts_with("noise:")) {
    auto count = Number(text.substr(6), 0, 4096);
    if (!count) return std::nullopt;
    rule.kind = FaultRule::Kind::Noise;
    rule.count = *count;
    return rule;
  }
  if (text.starts_with("chunk:")) {
    const std::string_view rest = text.substr(6);
    const size_t colon = rest.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto size = Number(rest.substr(0, colon), 1, 65536);
    auto gap = Number(rest.substr(colon + 1), 0, 60000);
    if (!size || !gap) return std::nullopt;
    rule.kind = FaultRule::Kind::Chunk;
    rule.count = *size;
    rule.gap_ms = *gap;
    return rule;
  }
  const size_t at = text.find('@');
  if (at == std::string_view::npos) return std::nullopt;
  for (const auto& counted : kCounted) {
    if (text.substr(0, at) != counted.name) continue;
    auto n = Number(text.substr(at + 1), 1, 1000000000);
    if (!n) return std::nullopt;
    rule.kind = counted.kind;
    rule.count = *n;
    return rule;
  }
  return std::nullopt;
}

std::string FaultText(const FaultRule& rule) {
  switch (rule.kind) {
    case FaultRule::Kind::Silent: return "silent";
    case FaultRule::Kind::Clear: return "clear";
    case FaultRule::Kind::Noise: return "noise:" + std::to_string(rule.count);
    case FaultRule::Kind::Chunk: return "chunk:" + std::to_string(rule.count) + ":" + std::to_string(rule.gap_ms);
    default: break;
  }
  return std::string(CountedName(rule.kind)) + "@" + std::to_string(rule.count);
}

void Faults::Arm(const FaultRule& rule) {
  switch (rule.kind) {
    case FaultRule::Kind::Silent: silent_ = true; return;
    case FaultRule::Kind::Clear: *this = Faults{}; return;
    case FaultRule::Kind::Noise: noise_ = rule.count; return;
    case FaultRule::Kind::Chunk:
      chunk_size_ = rule.count;
      chunk_gap_ms_ = rule.gap_ms;
      return;
    default: break;
  }
  const uint64_t base = IsTx(rule.kind) ? sent_ : received_;
  counted_.push_back({rule.kind, base + rule.count});
}

std::optional<FaultRule::Kind> Faults::Fire(std::initializer_list<FaultRule::Kind> kinds, uint64_t count) {
  std::optional<FaultRule::Kind> fired;
  for (FaultRule::Kind kind : kinds) {
    auto hit = [&](const Counted& c) { return c.kind == kind && c.at == count; };
    if (!fired && std::any_of(counted_.begin(), counted_.end(), hit)) fired = kind;
    std::erase_if(counted_, hit);
  }
  return fired;
}

Faults::TxAction Faults::NextDataSend(std::string* fired) {
  ++sent_;
  auto kind = Fire({FaultRule::Kind::CanTx, FaultRule::Kind::Drop, FaultRule::Kind::Corrupt}, sent_);
  if (!kind) return TxAction::Send;
  if (fired) *fired = CountedName(*kind);
  switch (*kind) {
    case FaultRule::Kind::CanTx: return TxAction::Cancel;
    case FaultRule::Kind::Drop: return TxAction::Drop;
    default: return TxAction::Corrupt;
  }
}

Faults::RxAction Faults::NextGoodDataReceived(std::string* fired) {
  ++received_;
  auto kind = Fire({FaultRule::Kind::CanRx, FaultRule::Kind::Nak}, received_);
  if (!kind) return RxAction::Accept;
  if (fired) *fired = CountedName(*kind);
  return *kind == FaultRule::Kind::CanRx ? RxAction::Cancel : RxAction::Nak;
}

}  // namespace tidelnk::sim
