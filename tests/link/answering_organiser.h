// A scripted organiser for the receiving side's tests: it answers a command (or
// starts on its own) with numbered blocks, as the organiser does.
#pragma once

#include <string>
#include <vector>

#include "dialogs/progress_dialogs.h"
#include "support/fake_organiser.h"

namespace tidelnk::test {

using Bytes = std::vector<uint8_t>;

// An organiser that answers a command (or starts on its own) with the given blocks:
// ENQ, then each block after the library's SYN or ACK.  The flags below change a
// block's fate: corrupt or renumber it, send it twice, answer a NAK with CAN, or start
// another transfer after an ACK.
class AnsweringOrganiser {
 public:
  struct Block {
    uint16_t number;
    Bytes data;
  };

  AnsweringOrganiser(FakeOrganiser& peer, std::vector<Block> blocks) : blocks_(std::move(blocks)) {
    peer.SetResponder([this](FakeOrganiser& p, const SeenPacket& packet) { Respond(p, packet); });
  }

  int corrupt_once = -1;          // index of a block sent once with a bad checksum
  int corrupt_always = -1;        // index of a block sent with a bad checksum every time
  int renumber_always = -1;       // index of a block sent with a wrong number every time
  int repeat_once = -1;           // index of a block sent again after its ACK
  // Index of a block that goes out twice at once, as a line may copy it: the organiser takes
  // the receiver's ACK of the copy for its next block's.
  int copy_once = -1;
  bool cancel_on_nak = false;
  bool silent_after_first = false;
  // After the ACK of the block of this index, the organiser starts `next_transfer` instead
  // of sending the next block: with CAN first when `cancel_before_next`, else as if its CAN
  // had been lost on the line.
  int switch_after_ack = -1;
  bool cancel_before_next = true;
  std::vector<Block> next_transfer;
  std::vector<std::string> labels;  // Label1 of the receive dialog as each block is asked for

  void Start(FakeOrganiser& p) { p.SendControlAfter(ENQ, 10); }

  void Respond(FakeOrganiser& p, const SeenPacket& packet) {
    if (RXProgress != nullptr) labels.push_back(RXProgress->Label1.Caption);
    if (packet.is_data) {  // the library's command
      p.SendControlAfter(ACK, 5);
      Start(p);
      return;
    }
    if (silent_after_first && next_ >= 1) return;
    switch (packet.code) {
      case ENQ: p.SendControlAfter(SYN, 5); break;
      case SYN: SendCurrent(p); break;
      case ACK:
        if (static_cast<int>(next_) == switch_after_ack) {
          switch_after_ack = -1;
          if (cancel_before_next) p.SendControlAfter(CAN, 5);
          blocks_ = next_transfer;
          next_ = 0;
          Start(p);
          break;
        }
        if (static_cast<int>(next_) == repeat_once) {
          repeat_once = -1;
          SendCurrent(p);
          break;
        }
        ++next_;
        SendCurrent(p);
        break;
      case NAK:
        if (cancel_on_nak) p.SendControlAfter(CAN, 5);
        else p.SendControlAfter(ENQ, 5);
        break;
      default: break;
    }
  }

 private:
  void SendCurrent(FakeOrganiser& p) {
    if (next_ >= blocks_.size()) return;
    const int index = static_cast<int>(next_);
    const bool corrupt = index == corrupt_once || index == corrupt_always;
    if (index == corrupt_once) corrupt_once = -1;
    const uint16_t number = index == renumber_always ? blocks_[next_].number + 7 : blocks_[next_].number;
    p.SendDataAfter(number, blocks_[next_].data, 10, corrupt);
    if (index == copy_once) {
      // The copy comes just behind the block, after the receiver's ACK of it.
      copy_once = -1;
      p.SendDataAfter(number, blocks_[next_].data, 15, corrupt);
    }
  }

  std::vector<Block> blocks_;
  size_t next_ = 0;
};

}  // namespace tidelnk::test
