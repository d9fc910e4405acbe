// A scripted organiser for the command operations' tests: it takes commands,
// answers queries with the blocks of an answer that the test gives for each
// command text, and takes the files that follow a send command.  It speaks
// the organiser's side of the link as the link's own tests expect it.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_organiser.h"
#include "support/file_image.h"

namespace tidelnk::test {

using Bytes = std::vector<uint8_t>;

inline Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }


class CommandOrganiser {
 public:
  // The answer to a query, or nullopt for none (the query's ACK alone).
  using Answerer = std::function<std::optional<Bytes>(const std::string& command)>;
  // Whether the organiser sends CAN in place of block `index` (0, 1, ...) of its answer to
  // `command`, which it is answering for the `attempt`-th time (1, 2, ...).
  using Breaker = std::function<bool(const std::string& command, int attempt, size_t index)>;
  // A file that followed a send command.
  struct Received {
    std::string command;
    Bytes data;
  };

  explicit CommandOrganiser(FakeOrganiser& peer) {
    peer.SetResponder([this](FakeOrganiser& p, const SeenPacket& packet) { Respond(p, packet); });
  }

  // Answers `command` with `answer` from now on.
  void Answer(const std::string& command, Bytes answer) { answers_[command] = std::move(answer); }
  Answerer fallback;            // asked for commands without an Answer
  Breaker breaker;              // none: every answer goes out whole
  bool refuse_sends = false;    // answer a send command with CAN
  // Runs when the library has sent `command`, before the organiser answers it.
  std::function<void(const std::string& command)> on_command;
  // Runs for each block of a file that follows a send command, before it is answered.
  std::function<void(const std::string& command, uint16_t block)> on_block;

  const std::vector<std::string>& commands() const { return commands_; }
  const std::vector<Received>& received() const { return received_; }
  size_t CountOf(const std::string& prefix) const {
    return static_cast<size_t>(std::count_if(commands_.begin(), commands_.end(),
                                             [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
  }

 private:
  enum class State { Idle, Announcing, Sending, Receiving };
  static constexpr uint32_t Delay = 5;

  void Respond(FakeOrganiser& p, const SeenPacket& packet) {
    if (packet.is_data) {
      if (!packet.checksum_ok) {
        p.SendControlAfter(NAK, Delay);
        return;
      }
      if (state_ == State::Receiving) {
        Take(p, packet);
        return;
      }
      Command(p, packet);
      return;
    }
    switch (packet.code) {
      case ENQ: p.SendControlAfter(SYN, Delay); break;
      case SYN:
        if (state_ == State::Announcing || state_ == State::Sending) {
          state_ = State::Sending;
          SendCurrent(p);
        }
        break;
      case ACK:
        if (state_ != State::Sending) break;
        if (++next_ >= blocks_.size()) {
          state_ = State::Idle;
          break;
        }
        SendCurrent(p);
        break;
      case NAK:
        if (state_ == State::Sending) p.SendControlAfter(ENQ, Delay);
        break;
      case CAN:
        state_ = State::Idle;
        p.SendControlAfter(ACK, Delay);
        break;
      default: break;
    }
  }

  void Command(FakeOrganiser& p, const SeenPacket& packet) {
    const auto nul = std::find(packet.data.begin(), packet.data.end(), uint8_t{0});
    const std::string text(packet.data.begin(), nul);
    commands_.push_back(text);
    if (on_command) on_command(text);
    if (packet.block != LastBlock) {
      if (refuse_sends) {
        p.SendControlAfter(CAN, Delay);
        return;
      }
      received_.push_back({text, {}});
      last_taken_ = 0;
      state_ = State::Receiving;
      p.SendControlAfter(ACK, Delay);
      return;
    }
    p.SendControlAfter(ACK, Delay);
    std::optional<Bytes> answer;
    if (const auto it = answers_.find(text); it != answers_.end()) {
      answer = it->second;
    } else if (fallback) {
      answer = fallback(text);
    }
    if (!answer) return;
    current_ = text;
    attempt_ = ++attempts_[text];
    blocks_ = Blocks(*answer);
    next_ = 0;
    state_ = State::Announcing;
    p.SendControlAfter(ENQ, Delay + 15);
  }

  // A block of a file being sent: stored once, whatever its number, unless it repeats the
  // last one.
  void Take(FakeOrganiser& p, const SeenPacket& packet) {
    if (on_block) on_block(received_.back().command, packet.block);
    if (packet.block != last_taken_) {
      received_.back().data.insert(received_.back().data.end(), packet.data.begin(), packet.data.end());
      last_taken_ = packet.block;
    }
    if (packet.block == LastBlock) state_ = State::Idle;
    p.SendControlAfter(ACK, Delay);
  }

  void SendCurrent(FakeOrganiser& p) {
    if (next_ >= blocks_.size()) return;
    if (breaker && breaker(current_, attempt_, next_)) {
      state_ = State::Idle;
      p.SendControlAfter(CAN, Delay);
      return;
    }
    p.SendDataAfter(blocks_[next_].number, blocks_[next_].data, Delay);
  }

  struct Block {
    uint16_t number;
    Bytes data;
  };
  // Up to 512 bytes a block, numbered 1, 2, ... and the last FFFFh.
  static std::vector<Block> Blocks(const Bytes& answer) {
    std::vector<Block> blocks;
    size_t at = 0;
    do {
      const size_t n = std::min(answer.size() - at, MaxDataLength);
      blocks.push_back({static_cast<uint16_t>(blocks.size() + 1), Bytes(answer.begin() + static_cast<long>(at),
                                                                         answer.begin() + static_cast<long>(at + n))});
      at += n;
    } while (at < answer.size());
    blocks.back().number = LastBlock;
    return blocks;
  }

  std::map<std::string, Bytes> answers_;
  std::map<std::string, int> attempts_;
  std::vector<std::string> commands_;
  std::vector<Received> received_;
  State state_ = State::Idle;
  std::vector<Block> blocks_;
  size_t next_ = 0;
  std::string current_;
  int attempt_ = 0;
  uint16_t last_taken_ = 0;
};

}  // namespace tidelnk::test
