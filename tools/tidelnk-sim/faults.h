// Faults that the substitute organiser can inject, and their grammar:
//   corrupt@N  drop@N  can-tx@N   the N-th data packet the organiser sends from now on goes out
//                                 with a wrong checksum / is not sent / is replaced by CAN
//   nak@N  can-rx@N               the N-th good data packet received from now on is answered
//                                 with NAK / with CAN instead of ACK
//   chunk:SIZE:GAP_MS             every write from now on in pieces of SIZE bytes, GAP_MS apart
//   noise:COUNT                   COUNT junk bytes before every packet from now on (0: none)
//   silent                        read, but never answer
//   clear                         remove every fault
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tidelnk::sim {

struct FaultRule {
  enum class Kind { Corrupt, Drop, CanTx, Nak, CanRx, Chunk, Noise, Silent, Clear };
  Kind kind = Kind::Clear;
  uint32_t count = 0;   // N of the counted faults, COUNT of noise, SIZE of chunk
  uint32_t gap_ms = 0;  // chunk only
};

// Parses one fault; nullopt when the text does not follow the grammar or a number is out of
// range (N 1 to 1000000000, SIZE 1 to 65536, GAP_MS 0 to 60000, COUNT 0 to 4096).
std::optional<FaultRule> ParseFault(std::string_view text);

// The text that parses back to `rule`.
std::string FaultText(const FaultRule& rule);

// "corrupt", "nak", ... for a counted kind.
std::string_view CountedName(FaultRule::Kind kind);

// The one-paragraph grammar for --help and error messages.
extern const char* const kFaultGrammar;

class Faults {
 public:
  enum class TxAction { Send, Corrupt, Drop, Cancel };
  enum class RxAction { Accept, Nak, Cancel };

  void Arm(const FaultRule& rule);

  // Counts one data packet about to be sent and says what becomes of it.  Of several counted
  // faults that fall on the same packet, CAN wins over a drop, and a drop over a corruption.
  TxAction NextDataSend(std::string* fired);
  // Counts one good data packet received and says how to answer it.
  RxAction NextGoodDataReceived(std::string* fired);

  bool silent() const { return silent_; }
  size_t chunk_size() const { return chunk_size_; }  // 0: writes are not cut
  uint32_t chunk_gap_ms() const { return chunk_gap_ms_; }
  size_t noise() const { return noise_; }

 private:
  struct Counted {
    FaultRule::Kind kind;
    uint64_t at;  // value of the counter at which it fires
  };

  // Removes the faults of `kinds` (most important first) that fire at `count`; returns the
  // first kind that fired.
  std::optional<FaultRule::Kind> Fire(std::initializer_list<FaultRule::Kind> kinds, uint64_t count);

  std::vector<Counted> counted_;
  uint64_t sent_ = 0;
  uint64_t received_ = 0;
  bool silent_ = false;
  size_t chunk_size_ = 0;
  uint32_t chunk_gap_ms_ = 0;
  size_t noise_ = 0;
};

}  // namespace tidelnk::sim
