// The block receiver: numbered data blocks from the organiser, appended to a
// local file.  ReceiveBlocks collects the answer to a command; WaitForTransfer
// waits for a transfer that the organiser starts on its own.
#include <optional>
#include <string>

#include "dialogs/progress_dialogs.h"
#include "interface/link_object.h"
#include "link/exchange.h"
#include "link/link_state.h"

namespace tidelnk {
namespace {

constexpr uint32_t AnswerEnquiryTimeoutMs = 7000;
constexpr uint32_t TransferStartTimeoutMs = 61000;
// A NAK is answered within 2000 ms or not at all; this many rounds in a row that bring no
// data packet (about 10 s) mean the organiser has gone, and the transfer is abandoned.
constexpr int MaxRoundsWithoutData = 5;

struct ReceiveState {
  uint16_t expected = 1;    // number of the next block to accept
  uint16_t last_seen = 0;   // number of the last good data packet examined
  bool keep_going = true;   // cleared when the transfer is abandoned
  bool write_failed = false;
  int repeats = 0;          // blocks the organiser sent again after they were appended
  bool Complete() const { return keep_going && last_seen == LastBlock; }
};

// Asks for the block again: NAK, and SYN when the organiser answers with ENQ.  Returns
// whether a data packet came of it.
bool AskAgain(TIrControlPacket& control, ReceiveState& state) {
  if (Link.RxCancel) state.keep_going = false;
  Link.LastReply = ReplyNone;
  const uint8_t reply = SendControl(control, NAK, ENQ);
  if (reply == ENQ) SendControl(control, SYN, ReplyData);
  if (reply == CAN) state.keep_going = false;
  return Link.LastReply == ReplyData;
}

// Runs while blocks arrive; entered with a data packet recorded.
void BlockLoop(TIrComm& link, TRXProgress& dialog, platform::File& file, ReceiveState& state) {
  int rounds_without_data = 0;
  do {
    const TIrDataPacket& packet = *link.RxPacket;
    if (Link.LastReply == ReplyData && packet.ChecksumOk()) {
      const uint16_t block = packet.GetBlockNumber();
      state.last_seen = block;
      rounds_without_data = 0;
      if (block == state.expected || block == LastBlock) {
        dialog.Label1.Caption = block < 0xFFFE ? "# " + std::to_string(block) : "";
        dialog.Changed();
        ++state.expected;
        // Written before the ACK: a block that cannot be stored is never acknowledged.
        if (!file.Write(packet.Data().data(), packet.GetDataLength())) {
          state.write_failed = true;
          state.keep_going = false;
          break;
        }
        // No packet follows the last block: its ACK need not wait for one.
        SendControl(*link.ControlPacket, ACK, block == LastBlock ? 0 : ENQ);
      } else if (block == static_cast<uint16_t>(state.expected - 1) && block != 0) {
        // The organiser missed our ACK and sent the block again: acknowledge, don't append.
        ++state.repeats;
        dialog.Label1.Caption = "Sequence # " + std::to_string(state.repeats);
        dialog.Changed();
        SendControl(*link.ControlPacket, ACK, ENQ);
      } else {
        AskAgain(*link.ControlPacket, state);
      }
    } else if (!AskAgain(*link.ControlPacket, state) && ++rounds_without_data >= MaxRoundsWithoutData) {
      state.keep_going = false;
    }
  } while (state.last_seen != LastBlock && state.keep_going && !Link.RxCancel);
}

bool IsReply(uint8_t code) { return Link.LastReply == code; }

}  // namespace

int16_t TIrComm::ReceiveBlocks(const char* command, platform::File* file) {
  TRXProgress dialog(Link.RxCancel, MakeProgressView());
  if (ShowProgress == 1) dialog.Show();
  if (file == nullptr) return 2;

  const int16_t sent = SendString(command, 1);
  if (sent == 3) return 3;
  dialog.Label1.Caption = sent == 0 ? "Send Failed" : "#";
  dialog.Changed();

  Link.LastReply = ReplyNone;
  LinkWaitFor(AnswerEnquiryTimeoutMs, [] { return IsReply(ENQ) || Link.RxCancel; });
  if (IsReply(ENQ) && !Link.RxCancel) SendControl(*ControlPacket, SYN, ReplyData);

  ReceiveState state;
  if (IsReply(ReplyData)) BlockLoop(*this, dialog, *file, state);
  if (state.Complete()) return 1;
  SendControl(*ControlPacket, CAN, 0);
  return state.write_failed ? 2 : 0;
}

int16_t TIrComm::WaitForTransfer(const char* path) {
  TRXProgress dialog(Link.RxCancel, MakeProgressView());
  dialog.Caption = "Waiting ...";
  dialog.Show();
  Link.RxCancel = 0;

  int16_t result = 0;
  while (!Link.RxCancel) {
    auto file = platform::File::Open(path, platform::File::Mode::CreateTruncate);
    if (!file) return 2;
    ReceiveState state;

    LinkWaitUntil(std::nullopt, [] { return IsReply(ENQ) || Link.RxCancel; });
    if (IsReply(ENQ) && !Link.RxCancel) {
      SendControl(*ControlPacket, SYN, ENQ);
      // A data packet that answered the first SYN is kept; otherwise SYN is repeated.
      const platform::Tick deadline = platform::EventLoop::Current().Now() + TransferStartTimeoutMs;
      while (!IsReply(ReplyData) && !Link.RxCancel &&
             !platform::TickIsAfter(platform::EventLoop::Current().Now(), deadline)) {
        SendControl(*ControlPacket, SYN, ReplyData);
        LinkDispatchWaiting();
      }
    }
    if (IsReply(ReplyData)) BlockLoop(*this, dialog, *file, state);

    const bool stored = file->Close() && !state.write_failed;
    if (state.Complete() && stored) {
      result = 1;
      Link.RxCancel = 1;
    } else {
      // Cancelled, abandoned, timed out or not stored: a failed pass, never a short file as success.
      result = 0;
      SendControl(*ControlPacket, CAN, 0);
      if (!stored) return 2;
    }
  }
  return result;
}

}  // namespace tidelnk
