// The block sender: a command as one numbered block, or a whole file as
// numbered blocks of up to 512 bytes, each accepted before the next goes out.
#include <cstring>
#include <string>

#include "dialogs/progress_dialogs.h"
#include "interface/link_object.h"
#include "link/exchange.h"
#include "link/link_state.h"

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

// The transmit dialog's texts after `position` bytes of the file have been read.
void ShowPosition(TTxProgress& dialog, int64_t position) {
  dialog.PGauge.Progress = position * 1000;
  dialog.BlockN.Caption = "Bytes Sent: " + std::to_string(position);
  dialog.Changed();
}

}  // namespace

int16_t TIrComm::SendString(const char* command, uint16_t last) {
  const size_t length = std::strlen(command);
  if (length > MaxCommandLength) return 3;
  Link.BlockNumber = last == 0 ? 1 : LastBlock;
  uint8_t block[MaxDataLength];
  std::memcpy(block, command, length + 1);
  const auto block_length = static_cast<uint16_t>(length + 1);

  if (PingOrganizer(PingTimeoutMs) != 1) return 0;
  for (int tries = 0; tries < MaxTries; ++tries) {
    Pause(CommandPauseMs);
    if (SendBlock(block, Link.BlockNumber, block_length) == 1) return 1;
    if (PingOrganizer(PingTimeoutMs) != 1) return 0;
  }
  return 0;
}

int16_t TIrComm::SendFile(const char* path, uint16_t type) {
  ShowProgress = 1;
  TTxProgress dialog(Link.TxCancel, MakeProgressView());
  dialog.Msg.Caption = " ";
  dialog.BlockN.Caption = "Bytes Sent: ";
  dialog.Show();
  dialog.PGauge.Progress = 0;
  dialog.Changed();

  auto file = platform::File::Open(path, platform::File::Mode::Read);
  if (!file) return 2;

  int64_t size = file->Size();
  if (size < 0) return 2;
  if (type == TypeFileImage) {
    uint8_t probe[HeaderProbeLength];
    const long got = file->Read(probe, sizeof probe);
    int64_t skip = 0;
    for (long i = 0; i < std::min<long>(got, NameSearchLength); ++i) {
      if (probe[i] == ' ') {
        skip = i + 1;
        break;
      }
    }
    if (got < 0 || !file->Seek(skip)) return 2;
    size -= skip;
  }
  dialog.PGauge.MaxValue = size * 1000;
  int retries = 0;

  uint8_t block[MaxDataLength];
  dialog.Msg.Caption = " ";
  long n = file->Read(block, sizeof block);
  bool read_failed = n < 0;
  if (!read_failed && type == TypeDataRecords && n >= 2 && block[1] == 'I') block[1] = 'i';
  // A block shorter than 512 bytes is the last: an empty one ends a file whose length is a
  // multiple of 512, so the organiser always sees block FFFFh.
  bool last_loaded = n < static_cast<long>(MaxDataLength);
  if (last_loaded) Link.BlockNumber = LastBlock;

  bool all_sent = false;
  if (!read_failed && PingOrganizer(PingTimeoutMs) == 1) {
    do {
      Pause(BlockPauseMs);
      if (SendBlock(block, Link.BlockNumber, static_cast<uint16_t>(n)) == 1) {
        retries = 0;
        dialog.Msg.Caption = " ";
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
        ShowPosition(dialog, file->Position());
      } else {
        ++retries;
        dialog.Msg.Caption = std::to_string(retries);
        ShowPosition(dialog, file->Position());
        if (PingOrganizer(PingTimeoutMs) != 1) retries = MaxTries + 1;
      }
    } while (!all_sent && retries < MaxTries && !Link.TxCancel);
  }
  int16_t result = all_sent ? 1 : 0;
  if (retries >= MaxTries || Link.TxCancel || read_failed) {
    SendControl(*ControlPacket, CAN, ACK);
    result = 0;
  }
  dialog.Hide();
  return result;
}

}  // namespace tidelnk
