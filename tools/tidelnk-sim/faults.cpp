// Fault grammar and the counters that decide when a counted fault fires.
#include "faults.h"

#include <algorithm>
#include <charconv>

#include "wire.h"

namespace tidelnk::sim {

// Reads fault texts such as "drop@3" into rules, writes them back as text, and counts the events
// at which armed rules fire. ParseFault makes a rule, Arm turns its count into an absolute event
// number, and the calls for packets sent or received, ACKs, NAKs and repeated ENQs advance a
// counter and answer what to do. Asking is what counts, so a caller has to ask once for each
// event. Chunk, split and noise rules are parsed here, but Arm passes them over. The limits in
// this help text are repeated in the tables and in ParseFault and have to be changed together.
const char* const FaultGrammar =
    "Faults (counted ones count from when they are armed; several may be armed):\n"
    "  corrupt@N          the N-th data packet sent goes out with a wrong checksum\n"
    "  flip@N             a byte of the N-th data packet's data is changed on its way out\n"
    "  drop@N             the N-th data packet sent is not sent at all\n"
    "  dup@N              the N-th data packet sent goes out twice in a row\n"
    "  renumber@N         the N-th data packet sent carries a wrong block number\n"
    "  can-tx@N           CAN is sent instead of the N-th data packet, abandoning the transfer\n"
    "  silent@N           after the N-th data packet sent, read but never answer\n"
    "  nak@N              the N-th good data packet received is answered with NAK\n"
    "  can-rx@N           the N-th good data packet received is answered with CAN, abandoning\n"
    "  acks@N             the N-th good data packet received is taken, its ACK goes with two\n"
    "                     more in one write, and from then on the sim reads but never answers\n"
    "  can-ack@N          CAN in place of the reply to the N-th ACK from the library\n"
    "  can-nak@N          CAN in place of the reply to the N-th NAK from the library\n"
    "  can-enq@N          CAN in place of the N-th repeated ENQ of an announcement\n"
    "  family@N           from the N-th packet sent on, the other family than the library's\n"
    "  chunk:SIZE:GAP_MS  from now on every write goes out in pieces of SIZE bytes, GAP_MS apart\n"
    "  split:SEED         from now on every write is cut at random points (1 to 8 ms apart),\n"
    "                     drawn from a generator seeded with SEED (replaces chunk, and back)\n"
    "  noise:COUNT        from now on COUNT junk bytes go before every packet (0 stops it)\n"
    "  startnoise:COUNT   from now on COUNT false packet starts go before every packet (0 stops)\n"
    "  silent             from now on read but never answer\n"
    "  enq-with-ack       from now on an answer's ENQ goes in the same write as its query's ACK\n"
    "  clear              remove all faults\n"
    "N is 1 to 1000000000, SIZE 1 to 65536, GAP_MS 0 to 60000, COUNT 0 to 4096 (startnoise 0\n"
    "to 1024), SEED 0 to 4294967295.  flip, renumber and startnoise draw their random choices\n"
    "from the generator that --seed and the seed line set (seed 1 unless set).\n";

namespace {

struct CountedEntry {
  std::string_view name;
  FaultRule::Kind kind;
};

// Read both ways: ParseFault looks up the name, CountedName the kind. A new counted kind needs a
// place in CounterOf too, or Arm takes it for an uncounted one and drops it silently.
constexpr CountedEntry CountedFaults[] = {
    {"corrupt", FaultRule::Kind::Corrupt}, {"drop", FaultRule::Kind::Drop},
    {"can-tx", FaultRule::Kind::CanTx},    {"flip", FaultRule::Kind::Flip},
    {"dup", FaultRule::Kind::Dup},         {"renumber", FaultRule::Kind::Renumber},
    {"silent", FaultRule::Kind::SilentAfter}, {"nak", FaultRule::Kind::Nak},
    {"can-rx", FaultRule::Kind::CanRx},    {"acks", FaultRule::Kind::AcksThenSilent},
    {"can-ack", FaultRule::Kind::CanAck},
    {"can-nak", FaultRule::Kind::CanNak},  {"can-enq", FaultRule::Kind::CanEnq},
    {"family", FaultRule::Kind::Family},
};

struct ValuedEntry {
  std::string_view prefix;  // up to and including the ':'
  FaultRule::Kind kind;
  // Largest value accepted; the smallest is 0 for all of them.
  uint32_t high;
};

// The order is free, as no prefix begins another: "startnoise:5" does not start with "noise:".
constexpr ValuedEntry Valued[] = {
    {"noise:", FaultRule::Kind::Noise, 4096},
    {"startnoise:", FaultRule::Kind::StartNoise, 1024},
    {"split:", FaultRule::Kind::Split, 0xFFFFFFFF},
};

// Gives "?" for a kind outside the counted table.
std::string_view CountedName(FaultRule::Kind kind) {
  for (const auto& counted : CountedFaults) {
    if (counted.kind == kind) return counted.name;
  }
  return "?";
}

}  // namespace

// Takes plain decimal digits within low to high, both included. A sign, a blank or an empty text
// gives nothing, as from_chars reads neither signs nor blanks into an unsigned value.
std::optional<uint32_t> ParseNumber(std::string_view text, uint32_t low, uint32_t high) {
  // Ten digits are enough for 4294967295, and ten of them cannot overflow the 64-bit value, so
  // 9999999999 is read in full and then refused by the range. Leading zeros count towards the ten.
  if (text.empty() || text.size() > 10) return std::nullopt;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end must be reached, or "12x" would pass as 12.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value < low || value > high) return std::nullopt;
  return static_cast<uint32_t>(value);
}

// Tries whole words first, then the "name:" forms, then "name@N". So "silent" alone is the lasting
// fault, while "silent@5" gets as far as the counted table and becomes SilentAfter.
std::optional<FaultRule> ParseFault(std::string_view text) {
  FaultRule rule;
  if (text == "silent" || text == "clear" || text == "enq-with-ack") {
    rule.kind = text == "silent"  ? FaultRule::Kind::Silent
                : text == "clear" ? FaultRule::Kind::Clear
                                  : FaultRule::Kind::EnqWithAck;
    return rule;
  }
  for (const auto& valued : Valued) {
    if (!text.starts_with(valued.prefix)) continue;
    auto value = ParseNumber(text.substr(valued.prefix.size()), 0, valued.high);
    if (!value) return std::nullopt;
    rule.kind = valued.kind;
    rule.count = *value;
    return rule;
  }
  if (text.starts_with("chunk:")) {
    // For "chunk:16:20" the rest is "16:20": size 16, gap 20. A third number would leave a colon
    // in the gap's text, which ParseNumber refuses.
    const std::string_view rest = text.substr(6);
    const size_t colon = rest.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto size = ParseNumber(rest.substr(0, colon), 1, 65536);
    auto gap = ParseNumber(rest.substr(colon + 1), 0, 60000);
    if (!size || !gap) return std::nullopt;
    rule.kind = FaultRule::Kind::Chunk;
    rule.count = *size;
    rule.gap_ms = *gap;
    return rule;
  }
  const size_t at = text.find('@');
  if (at == std::string_view::npos) return std::nullopt;
  for (const auto& counted : CountedFaults) {
    if (text.substr(0, at) != counted.name) continue;
    // N starts at 1 because Step raises the counter before it compares: a rule armed with 0 would
    // wait for a number already passed.
    auto n = ParseNumber(text.substr(at + 1), 1, 1000000000);
    if (!n) return std::nullopt;
    rule.kind = counted.kind;
    rule.count = *n;
    return rule;
  }
  return std::nullopt;
}

// The inverse of ParseFault, in a normal form: "drop@007" comes back as "drop@7".
std::string FaultText(const FaultRule& rule) {
  switch (rule.kind) {
    case FaultRule::Kind::Silent: return "silent";
    case FaultRule::Kind::Clear: return "clear";
    case FaultRule::Kind::EnqWithAck: return "enq-with-ack";
    case FaultRule::Kind::Chunk: return "chunk:" + std::to_string(rule.count) + ":" + std::to_string(rule.gap_ms);
    default: break;
  }
  for (const auto& valued : Valued) {
    if (valued.kind == rule.kind) return std::string(valued.prefix) + std::to_string(rule.count);
  }
  return std::string(CountedName(rule.kind)) + "@" + std::to_string(rule.count);
}

// Names the counter that a kind waits on. Arm and Step both rely on it, so a rule is compared only
// with the counter its target was worked out from.
Faults::Counter Faults::CounterOf(FaultRule::Kind kind) {
  switch (kind) {
    case FaultRule::Kind::Corrupt:
    case FaultRule::Kind::Drop:
    case FaultRule::Kind::CanTx:
    case FaultRule::Kind::Flip:
    case FaultRule::Kind::Dup:
    case FaultRule::Kind::Renumber:
    case FaultRule::Kind::SilentAfter: return Counter::DataSent;
    case FaultRule::Kind::Nak:
    case FaultRule::Kind::CanRx:
    case FaultRule::Kind::AcksThenSilent: return Counter::DataReceived;
    case FaultRule::Kind::CanAck: return Counter::Acks;
    case FaultRule::Kind::CanNak: return Counter::Naks;
    case FaultRule::Kind::CanEnq: return Counter::EnqRepeats;
    case FaultRule::Kind::Family: return Counter::PacketsSent;
    default: return Counter::None;
  }
}

// Returns a reference, so that callers can raise the counter in place.
uint64_t& Faults::Value(Counter counter) { return counters_[static_cast<size_t>(counter)]; }

void Faults::Arm(const FaultRule& rule) {
  switch (rule.kind) {
    case FaultRule::Kind::Silent: silent_ = true; return;
    case FaultRule::Kind::EnqWithAck: enq_with_ack_ = true; return;
    // Replaces the whole object by a new one on the same random generator, so waiting rules and
    // lasting states go together.
    case FaultRule::Kind::Clear: *this = Faults(*random_); return;
    case FaultRule::Kind::Family:
      // Lasting from its packet on; a second one armed earlier still stands.
      {
        // With 5 packets sent, family@2 gives 7, the second packet from now. If family@10 is armed
        // after that, 7 stays, being the earlier.
        const uint64_t from = Value(Counter::PacketsSent) + rule.count;
        other_family_from_ = other_family_from_ ? std::min(*other_family_from_, from) : from;
      }
      return;
    default: break;
  }
  const Counter counter = CounterOf(rule.kind);
  if (counter == Counter::None) return;  // shaping faults belong to the LinePort
  // Stored as an absolute number: with 4 data packets sent, drop@3 waits for 7, so 5 and 6 go out
  // and 7 is dropped.
  counted_.push_back({rule.kind, Value(counter) + rule.count});
}

// Counts one event, then takes out the rules due at it and returns their kinds in the order they
// were armed. Comparing for equality is enough: a target lies ahead of its counter when armed, and
// the counter rises by one at a time.
std::vector<FaultRule::Kind> Faults::Step(Counter counter) {
  const uint64_t value = ++Value(counter);
  std::vector<FaultRule::Kind> fired;
  std::erase_if(counted_, [&](const Counted& c) {
    if (CounterOf(c.kind) != counter || c.at != value) return false;
    // Two rules of one kind due at the same event are both used up here but reported once.
    if (std::find(fired.begin(), fired.end(), c.kind) == fired.end()) fired.push_back(c.kind);
    return true;
  });
  return fired;
}

// Counts one data packet and merges the rules due at it into one plan.
Faults::TxPlan Faults::NextDataSend() {
  TxPlan plan;
  for (FaultRule::Kind kind : Step(Counter::DataSent)) {
    switch (kind) {
      case FaultRule::Kind::CanTx: plan.cancel = true; break;
      case FaultRule::Kind::Drop: plan.drop = true; break;
      case FaultRule::Kind::Corrupt: plan.corrupt = true; break;
      case FaultRule::Kind::Flip: plan.flip = true; break;
      case FaultRule::Kind::Renumber: plan.renumber = true; break;
      case FaultRule::Kind::Dup: plan.duplicate = true; break;
      case FaultRule::Kind::SilentAfter: plan.silence = true; break;
      default: break;
    }
  }
  // Nothing else can be done to a packet that is not sent, so CAN clears the other changes, and a
  // drop clears those that alter or repeat it. Silence stays in both cases, since it concerns what
  // follows. With drop@2 and flip@2, packet 2 is only dropped, and the trace names only the drop.
  if (plan.cancel) plan.drop = plan.corrupt = plan.flip = plan.renumber = plan.duplicate = false;
  if (plan.drop) plan.corrupt = plan.flip = plan.renumber = plan.duplicate = false;
  // Named in the order of the grammar, so that the trace reads the same however they were armed.
  const std::pair<bool, const char*> names[] = {
      {plan.cancel, "can-tx"}, {plan.drop, "drop"},      {plan.corrupt, "corrupt"}, {plan.flip, "flip"},
      {plan.renumber, "renumber"}, {plan.duplicate, "dup"}, {plan.silence, "silent"}};
  for (const auto& [on, name] : names) {
    if (!on) continue;
    if (!plan.fired.empty()) plan.fired += " ";
    plan.fired += name;
  }
  return plan;
}

// Counts one good data packet and picks a single answer for it. Step has already removed every
// rule due, so a NAK that loses to a CAN is spent and does not move to the next packet.
Faults::RxAction Faults::NextGoodDataReceived(std::string* fired) {
  const auto kinds = Step(Counter::DataReceived);
  auto has = [&](FaultRule::Kind kind) { return std::find(kinds.begin(), kinds.end(), kind) != kinds.end(); };
  // A CAN wins over a NAK that falls on the same packet, and a NAK over the ACKs.
  const RxAction action = has(FaultRule::Kind::CanRx)            ? RxAction::Cancel
                          : has(FaultRule::Kind::Nak)            ? RxAction::Nak
                          : has(FaultRule::Kind::AcksThenSilent) ? RxAction::AcksThenSilent
                                                                 : RxAction::Accept;
  // The caller's text is left as it was when the packet is simply accepted.
  if (fired && action != RxAction::Accept) {
    *fired = action == RxAction::Cancel ? "can-rx" : action == RxAction::Nak ? "nak" : "acks";
  }
  return action;
}

// Any rule due on the counter means CAN. Looking at the first kind is enough, as CounterOf gives
// one kind to each of the three counters used here.
bool Faults::CancelOn(Counter counter, std::string* fired) {
  const auto kinds = Step(counter);
  if (kinds.empty()) return false;
  if (fired) *fired = CountedName(kinds.front());
  return true;
}

bool Faults::CancelOnAck(std::string* fired) { return CancelOn(Counter::Acks, fired); }
bool Faults::CancelOnNak(std::string* fired) { return CancelOn(Counter::Naks, fired); }
bool Faults::CancelOnEnqRepeat(std::string* fired) { return CancelOn(Counter::EnqRepeats, fired); }

// Counts on PacketsSent, apart from the DataSent counter that NextDataSend raises. Unlike a
// counted rule, the change of family is not used up: it holds for every packet from the stored
// number on. With family@1 armed before anything is sent, the first packet already has it.
uint8_t Faults::FamilyOfNextPacket(uint8_t family) {
  const uint64_t count = ++Value(Counter::PacketsSent);
  if (!other_family_from_ || count < *other_family_from_) return family;
  return family == Family80 ? Family90 : Family80;
}

}  // namespace tidelnk::sim
