// The block sender: a command as one numbered block, or a whole file as
// numbered blocks of up to 512 bytes, each accepted before the next goes out.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "link/exchange.h"
#include "link/link_object.h"
#include "link/link_state.h"
#include "link/progress_observer.h"
#include "platform/secret_store.h"

namespace tidelnk {
namespace {

constexpr size_t MaxCommandLength = MaxDataLength - 1;  // the text and its NUL fill one block
constexpr int16_t CommandPauseMs = 30;
constexpr int16_t BlockPauseMs = 50;
constexpr int MaxTries = 2;
// Type 2 files begin with an image header whose name, up to the first blank among the
// first 16 bytes, is not sent; type 1 lowers a second byte "I" of the first block.
constexpr uint16_t TypeDataRecords = 1;
constexpr uint16_t TypeFileImage = 2;
constexpr size_t HeaderProbeLength = 30;
constexpr size_t NameSearchLength = 16;
// Blocks are numbered up from the number the command left (1) and the last is FFFFh; a
// file of more blocks would reach FFFEh and FFFFh in its middle and be cut short.
constexpr int64_t MaxBlocks = 0xFFFE;

// Where the file's data begins: behind the name and blank of a type-2 image header, whose
// name is then put in `name`.  -1 when the file cannot be read.
int64_t DataStart(platform::File& file, uint16_t type, std::string& name) {
  if (type != TypeFileImage) return 0;
  uint8_t probe[HeaderProbeLength];
  const long got = file.Read(probe, sizeof probe);
  if (got < 0) return -1;
  for (long i = 0; i < std::min<long>(got, NameSearchLength); ++i) {
    if (probe[i] == ' ') {
      name.assign(probe, probe + i);
      return i + 1;
    }
  }
  return 0;
}

// CAN ends the transfer the organiser has in progress: after it, it waits for no file.
void TellCancel(TIrControlPacket& control, uint8_t wait) {
  Link.FileAwaited = 0;
  if (!LinkGone()) SendControl(control, CAN, wait);
}

}  // namespace

bool TIrLink::AbandonAwaitedFile() {
  if (!Link.FileAwaited || !ControlPacket) return false;
  TellCancel(*ControlPacket, 0);
  return true;
}

int16_t TIrLink::SendString(const char* command, uint16_t last) {
  const size_t length = std::strlen(command);
  if (length > MaxCommandLength) return 3;
  Link.BlockNumber = last == 0 ? 1 : LastBlock;
  uint8_t block[MaxDataLength];
  // The command may carry a password: its copy does not outlive the call.
  const struct Wipe {
    uint8_t* data;
    ~Wipe() { platform::WipeSecret(data, MaxDataLength); }
  } wipe{block};
  std::memcpy(block, command, length + 1);
  const auto block_length = static_cast<uint16_t>(length + 1);

  // The organiser would take this block for the file it still waits for.
  (void)AbandonAwaitedFile();
  bool went_out = false;
  // A cancelled call asks nothing more: the answer to an enquiry would come after the call
  // and pass for the answer to the next call's own.
  if (!Link.CancelHeld && PingOrganizer(PingTimeoutMs) == 1) {
    for (int tries = 0; tries < MaxTries; ++tries) {
      Pause(CommandPauseMs);
      went_out = true;
      if (SendBlock(block, Link.BlockNumber, block_length) == 1) {
        Link.FileAwaited = last == 0 ? 1 : 0;
        return 1;
      }
      if (Link.CancelHeld || PingOrganizer(PingTimeoutMs) != 1) break;  // nor after a try, once cancelled
    }
  }
  // Given up, or cancelled, after the block went out: a command that a file follows may
  // have been taken (its acceptance lost on the line), and the organiser would wait for it.
  if (went_out && last == 0) TellCancel(*ControlPacket, 0);
  return 0;
}

int16_t TIrLink::SendFile(const char* path, uint16_t type) {
  const int16_t result = SendFileBlocks(path, type);
  // A file announced by its command and not sent whole: the organiser waits for it no more.
  if (result == 1) {
    Link.FileAwaited = 0;
  } else {
    (void)AbandonAwaitedFile();
  }
  return result;
}

int16_t TIrLink::SendFileBlocks(const char* path, uint16_t type) {
  ShowProgress = 1;
  auto progress = OpenSendProgress();

  auto file = platform::File::Open(path, platform::File::Mode::Read);
  if (!file) return 2;
  const int64_t length = file->Size();
  // The name it goes under, for the person: the image header's, or else the local file's.
  std::string name = std::filesystem::path(path).filename().string();
  const int64_t skip = length < 0 ? -1 : DataStart(*file, type, name);
  if (skip < 0 || !file->Seek(skip)) return 2;
  const int64_t size = length - skip;
  // A short (possibly empty) block always ends the file, so it takes size / 512 + 1 blocks.
  if (size / static_cast<int64_t>(MaxDataLength) + 1 > MaxBlocks) return 2;
  progress->SizeKnown(size, skip, name);

  uint8_t block[MaxDataLength];
  long n = file->Read(block, sizeof block);
  // Nothing has been sent yet: a file that cannot be read is a local failure, not a
  // transfer to abandon.
  if (n < 0) return 2;
  if (type == TypeDataRecords && n >= 2 && block[1] == 'I') block[1] = 'i';
  // A block shorter than 512 bytes is the last: an empty one ends a file whose length is a
  // multiple of 512, so the organiser always sees block FFFFh.
  bool last_loaded = n < static_cast<long>(MaxDataLength);
  if (last_loaded) Link.BlockNumber = LastBlock;

  int retries = 0;
  bool all_sent = false;
  bool read_failed = false;
  // Cancelled before it began (a cancel held for the call), the send asks nothing: it is
  // told CAN below.
  if (!Link.TxCancel && PingOrganizer(PingTimeoutMs) == 1) {
    do {
      Pause(BlockPauseMs);
      if (SendBlock(block, Link.BlockNumber, static_cast<uint16_t>(n)) == 1) {
        retries = 0;
        if (last_loaded) {
          all_sent = true;
        } else {
          n = file->Read(block, sizeof block);
          if (n < 0) {
            read_failed = true;
            break;
          }
          ++Link.BlockNumber;
          last_loaded = n < static_cast<long>(MaxDataLength);
          if (last_loaded) Link.BlockNumber = LastBlock;
        }
        progress->BlockTried(file->Position(), 0);
      } else {
        progress->BlockTried(file->Position(), ++retries);
        // Cancelled, the loop ends here: no enquiry.
        if (!Link.TxCancel && PingOrganizer(PingTimeoutMs) != 1) retries = MaxTries + 1;
      }
    } while (!all_sent && retries < MaxTries && !Link.TxCancel && !LinkGone());
  }
  // A port whose device has gone can tell the organiser nothing more.
  if (LinkGone()) return 0;
  if (retries >= MaxTries || Link.TxCancel || read_failed) {
    TellCancel(*ControlPacket, ACK);
    return 0;
  }
  if (!all_sent) return 0;
  Complete(*progress);
  return 1;
}

}  // namespace tidelnk
