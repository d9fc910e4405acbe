// Faults that the substitute organiser can inject, and their grammar (FaultGrammar has the
// text for --help).  Counted faults (RULE@N) fire once, at the N-th event of their kind from
// when they are armed; the others last until `clear`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "random.h"

namespace tidelnk::sim {

struct FaultRule {
  enum class Kind {
    // counted over the data packets the organiser sends
    Corrupt, Drop, CanTx, Flip, Dup, Renumber, SilentAfter,
    // counted over the good data packets received
    Nak, CanRx, AcksThenSilent,
    // counted over the library's ACKs, its NAKs, and the organiser's repeated ENQs
    CanAck, CanNak, CanEnq,
    // from the N-th packet sent on
    Family,
    // shaping of what goes out, applied by the LinePort
    Chunk, Split, Noise, StartNoise,
    // the answer's ENQ in the same write as the ACK of its query, from now on
    EnqWithAck,
    Silent, Clear,
  };
  Kind kind = Kind::Clear;
  uint32_t count = 0;   // N of the counted faults, COUNT of noise and startnoise, SIZE of chunk, SEED of split
  uint32_t gap_ms = 0;  // chunk only
};

// Parses one fault; nullopt when the text does not follow the grammar or a number is out of
// range (N 1 to 1000000000, SIZE 1 to 65536, GAP_MS 0 to 60000, COUNT 0 to 4096 for noise and
// 0 to 1024 for startnoise, SEED 0 to 4294967295).
std::optional<FaultRule> ParseFault(std::string_view text);

// The text that parses back to `rule`.
std::string FaultText(const FaultRule& rule);

// A decimal number of digits only, within [low, high] (also for seeds given elsewhere).
std::optional<uint32_t> ParseNumber(std::string_view text, uint32_t low, uint32_t high);

// The grammar for --help and error messages.
extern const char* const FaultGrammar;

class Faults {
 public:
  // `random`: where flip and renumber draw their choices from.
  explicit Faults(Random& random) : random_(&random) {}

  void Arm(const FaultRule& rule);

  // What becomes of a data packet about to be sent.  Of several faults that fall on the same
  // packet, a CAN makes the rest moot and a drop the damage; damage and duplication combine.
  struct TxPlan {
    bool cancel = false;     // CAN instead of the packet, abandoning the transfer
    bool drop = false;       // not sent
    bool corrupt = false;    // a wrong checksum
    bool flip = false;       // a data byte changed (the checksum, for a packet without data)
    bool renumber = false;   // a wrong block number
    bool duplicate = false;  // sent twice in a row
    bool silence = false;    // the organiser goes silent after it
    std::string fired;       // the rules that fired, for the trace
  };
  TxPlan NextDataSend();

  // AcksThenSilent: three ACKs in one write, then silence.
  enum class RxAction { Accept, Nak, Cancel, AcksThenSilent };
  // Counts one good data packet received and says how to answer it.
  RxAction NextGoodDataReceived(std::string* fired);

  // Count one ACK / NAK from the library, or one repeated ENQ of the organiser's; true when
  // CAN is to be sent in place of what would follow.
  [[nodiscard]] bool CancelOnAck(std::string* fired);
  [[nodiscard]] bool CancelOnNak(std::string* fired);
  [[nodiscard]] bool CancelOnEnqRepeat(std::string* fired);

  // Counts one packet about to be sent and gives the family to send it in.
  uint8_t FamilyOfNextPacket(uint8_t family);

  bool silent() const { return silent_; }
  bool enq_with_ack() const { return enq_with_ack_; }
  Random& random() { return *random_; }

 private:
  enum class Counter { DataSent, DataReceived, Acks, Naks, EnqRepeats, PacketsSent, None };
  static constexpr size_t Counters = static_cast<size_t>(Counter::None);
  struct Counted {
    FaultRule::Kind kind;
    uint64_t at;  // value of its counter at which it fires
  };

  static Counter CounterOf(FaultRule::Kind kind);
  uint64_t& Value(Counter counter);
  // Counts one event of `counter`; the kinds that fire at it are removed and returned.
  std::vector<FaultRule::Kind> Step(Counter counter);
  bool CancelOn(Counter counter, std::string* fired);

  Random* random_;
  std::vector<Counted> counted_;
  uint64_t counters_[Counters] = {};
  std::optional<uint64_t> other_family_from_;  // packets-sent count from which family@N acts
  bool silent_ = false;
  bool enq_with_ack_ = false;
};

}  // namespace tidelnk::sim
