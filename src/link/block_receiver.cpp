// The block receiver: numbered data blocks from the organiser, appended to a
// local file.  ReceiveBlocks collects the answer to a command; WaitForTransfer
// waits for a transfer that the organiser starts on its own.  A transfer ends
// complete (its block FFFFh stored) or abandoned: CAN from the organiser at
// any point, an ENQ in answer to an ACK (the organiser has given the transfer
// up and announces another, whose blocks must not join this one's), Cancel, a
// block that cannot be stored, a block beyond the file image that the answer
// was to be, a last block that may have come past a block still missing (see
// ReceiveState), or about 10 s without a new block stored, whatever arrives
// meanwhile.
#include <algorithm>
#include <optional>
#include <span>
#include <vector>

#include "link/exchange.h"
#include "link/image_bound.h"
#include "link/link_object.h"
#include "link/link_state.h"
#include "link/progress_observer.h"

namespace tidelnk {
namespace {

constexpr uint32_t AnswerEnquiryTimeoutMs = 7000;
constexpr uint32_t TransferStartTimeoutMs = 61000;
// A transfer that stores no new block for this long is abandoned: the organiser has gone,
// keeps sending a damaged or wrongly numbered block, or the line is too slow to carry a
// block within the reply wait (so that NAK and the organiser's ENQ would go on for ever).
constexpr uint32_t NoProgressTimeoutMs = 10000;

platform::Tick Now() { return platform::EventLoop::Current().Now(); }
bool IsReply(uint8_t code) { return Link.LastReply == code; }

struct ReceiveState {
  uint16_t expected = 1;   // number of the next block to store
  uint16_t last_seen = 0;  // number of the last good data packet examined
  bool keep_going = true;  // cleared when the transfer is abandoned
  bool write_failed = false;
  std::optional<ImageBound> bound;  // for an answer that is to be a file image
  bool not_an_image = false;        // the bound ended the transfer
  int repeats = 0;         // blocks the organiser sent again after they were stored
  int64_t bytes = 0;       // stored so far
  std::vector<uint8_t> last_stored;  // data of the block stored last
  platform::Tick last_progress = 0;  // when a block was last stored (or the loop began)
  bool acknowledged = false;         // the last packet sent was an ACK
  // An ACK went to a block sent again.  When the line copied that block, the organiser takes
  // the ACK for its next block, which may not have come: from then on it may be a block ahead.
  bool repeat_acknowledged = false;
  bool asked_again = false;  // a block was asked for again, and none has been stored since
  bool Complete() const { return keep_going && last_seen == LastBlock; }
};

// Asks for the block again: NAK, and SYN when the organiser answers with ENQ.
void AskAgain(TIrControlPacket& control, ReceiveState& state) {
  if (Link.RxCancel) state.keep_going = false;
  state.asked_again = true;
  Link.LastReply = ReplyNone;
  const uint8_t reply = SendControl(control, NAK, ENQ);
  if (reply == ENQ) SendControl(control, SYN, ReplyData);
}

// A block the organiser sent again because our ACK was lost: the number of the block
// stored last, carrying the same data.  The same number with other data is a new transfer.
bool IsRepeat(const ReceiveState& state, uint16_t block, std::span<const uint8_t> data) {
  return block != 0 && block == static_cast<uint16_t>(state.expected - 1) &&
         std::equal(data.begin(), data.end(), state.last_stored.begin(), state.last_stored.end());
}

// Stores the block and acknowledges it; false when it could not be stored (then it is not
// acknowledged).
bool Store(TIrLink& link, ReceiveObserver& progress, platform::File& file, ReceiveState& state) {
  const TIrDataPacket& packet = *link.RxPacket;
  const uint16_t block = packet.GetBlockNumber();
  const auto data = packet.Data();
  if (!file.Write(data.data(), data.size())) return false;
  state.last_stored.assign(data.begin(), data.end());
  state.bytes += static_cast<int64_t>(data.size());
  state.last_progress = Now();
  ++state.expected;
  state.asked_again = false;
  progress.BlockStored(block, data, state.bytes);
  // No packet follows the last block: its ACK need not wait for one.
  SendControl(*link.ControlPacket, ACK, block == LastBlock ? 0 : ENQ);
  state.acknowledged = true;
  return true;
}

// Runs while blocks arrive; entered with a data packet recorded.
void BlockLoop(TIrLink& link, ReceiveObserver& progress, platform::File& file, ReceiveState& state) {
  state.last_progress = Now();
  do {
    const TIrDataPacket& packet = *link.RxPacket;
    // After an ACK the organiser sends its next block; an ENQ there announces a transfer
    // of another file: it has given this one up without a word (its CAN lost, or never sent).
    const bool announced_anew = state.acknowledged && IsReply(ENQ);
    state.acknowledged = false;
    if (IsReply(CAN) || announced_anew) {
      state.keep_going = false;
    } else if (IsReply(ReplyData) && packet.ChecksumOk()) {
      const uint16_t block = packet.GetBlockNumber();
      state.last_seen = block;
      if (block == LastBlock && state.asked_again && state.repeat_acknowledged) {
        // The block asked for may be one the organiser counts as taken, gone on to its last
        // block: an answer without it is no whole answer.
        state.keep_going = false;
      } else if (block == state.expected || block == LastBlock) {
        if (state.bound && !state.bound->Admits(state.bytes, packet.Data(), block == LastBlock)) {
          state.not_an_image = true;
          state.keep_going = false;
        } else if (!Store(link, progress, file, state)) {
          state.write_failed = true;
          state.keep_going = false;
        }
      } else if (IsRepeat(state, block, packet.Data())) {
        progress.BlockRepeated(++state.repeats);
        SendControl(*link.ControlPacket, ACK, ENQ);
        state.acknowledged = true;
        state.repeat_acknowledged = true;
      } else {
        AskAgain(*link.ControlPacket, state);
      }
    } else {
      AskAgain(*link.ControlPacket, state);
    }
    if (state.keep_going && state.last_seen != LastBlock &&
        platform::TickIsAfter(Now(), state.last_progress + NoProgressTimeoutMs)) {
      state.keep_going = false;
    }
  } while (state.last_seen != LastBlock && state.keep_going && !Link.RxCancel && !LinkGone());
}

}  // namespace

int16_t TIrLink::ReceiveBlocks(const char* command, platform::File* file, AnswerKind kind) {
  auto progress = OpenReceiveProgress();
  if (ShowProgress == 1) progress->Show();
  if (file == nullptr) return 2;

  const int16_t sent = SendString(command, 1);
  if (sent == 3) return 3;
  progress->CommandSent(sent != 0);

  Link.LastReply = ReplyNone;
  LinkWaitFor(AnswerEnquiryTimeoutMs, [] { return IsReply(ENQ) || IsReply(CAN) || Link.RxCancel; });
  if (IsReply(ENQ) && !Link.RxCancel) SendControl(*ControlPacket, SYN, ReplyData);

  ReceiveState state;
  if (kind == AnswerKind::FileImage) state.bound.emplace();
  if (IsReply(ReplyData)) BlockLoop(*this, *progress, *file, state);
  if (state.Complete()) {
    Complete(*progress);
    return 1;
  }
  if (!LinkGone()) SendControl(*ControlPacket, CAN, 0);
  if (state.write_failed) return 2;
  return state.not_an_image ? NotAFileImage : 0;
}

int16_t TIrLink::WaitForTransfer(const char* path) {
  auto progress = OpenReceiveProgress();
  progress->WaitingForTransfer();
  progress->Show();
  // A cancel held for the call stays: the wait ends before it begins.
  Link.RxCancel = Link.CancelHeld;
  // An organiser that waits for a file would start no transfer.
  (void)AbandonAwaitedFile();

  int16_t result = 0;
  // A port whose device has gone ends the wait at once, before the file is emptied.
  while (!Link.RxCancel && !LinkGone()) {
    auto file = platform::File::Open(path, platform::File::Mode::CreateTruncate);
    if (!file) return 2;
    ReceiveState state;
    progress->WaitingForTransfer();

    LinkWaitUntil(std::nullopt, [] { return IsReply(ENQ) || Link.RxCancel; });
    if (IsReply(ENQ) && !Link.RxCancel) {
      SendControl(*ControlPacket, SYN, ENQ);
      // A data packet that answered the first SYN is kept; otherwise SYN is repeated until
      // data comes, the organiser gives up with CAN, or the time is out.
      const platform::Tick deadline = Now() + TransferStartTimeoutMs;
      while (!IsReply(ReplyData) && !IsReply(CAN) && !Link.RxCancel && !LinkGone() &&
             !platform::TickIsAfter(Now(), deadline)) {
        SendControl(*ControlPacket, SYN, ReplyData);
        LinkDispatchWaiting();
      }
    }
    if (IsReply(ReplyData)) BlockLoop(*this, *progress, *file, state);

    const bool stored = file->Close() && !state.write_failed;
    if (state.Complete() && stored) {
      result = 1;
      Complete(*progress);
      Link.RxCancel = 1;
    } else {
      // Cancelled, abandoned, timed out or not stored: a failed pass, never a short file as
      // success.  The next pass empties the file again.
      result = 0;
      if (!LinkGone()) SendControl(*ControlPacket, CAN, 0);
      if (!stored) return 2;
    }
  }
  return result;
}

}  // namespace tidelnk
