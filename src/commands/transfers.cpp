// Data and file transfers: one dispatcher that sends a local file to the
// organiser or fetches into one, by direction and type, and the reading of a
// local file image's header.
#include <array>
#include <cstring>
#include <span>

#include "commands/command_buffer.h"
#include "commands/ir_comm.h"
#include "commands/vocabulary.h"
#include "platform/file.h"

namespace tidelnk {
namespace {

constexpr size_t HeaderReadLength = 30;

}  // namespace

std::optional<ImageHeader> TIrComm::ReadFileHeader(const char* path) {
  auto file = platform::File::Open(path, platform::File::Mode::Read);
  if (!file) return std::nullopt;
  std::array<uint8_t, HeaderReadLength> head;
  const long got = file->Read(head.data(), head.size());
  if (got <= 0) return std::nullopt;
  return ParseImageHeader(std::span<const uint8_t>(head.data(), static_cast<size_t>(got)));
}

int16_t TIrComm::TransferByType(uint16_t direction, uint16_t type, const char* path, const char* name) {
  ShowProgress = 1;
  if (direction >= FirstDirectionOutOfRange || Model >= FirstModelOutOfRange) return 3;
  const Vocabulary& words = Commands(CommandSetInForce());

  if (direction != DirectionSend) {
    CommandBuffer<TransferCommandLength> command(words.DataReceive);
    command.Append(name);
    return CommandToFile(command.c_str(), path);
  }

  // The organiser is told of a file only when there is one to send: a command whose file
  // never follows would leave it waiting for blocks.
  if (!platform::File::Open(path, platform::File::Mode::Read)) return 2;
  CommandBuffer<TransferCommandLength> command(type == TypeFile ? words.FileSend : words.DataSend);
  if (type == TypeFile) {
    // The name on the organiser is the header's; without a readable header nothing is sent.
    const auto header = ReadFileHeader(path);
    if (!header) return 2;
    command.Append(SplitDrive(name).drive);
    command.Append(header->name);
  }
  const int16_t sent = SendString(command.c_str(), 0);
  return sent == 1 ? SendFile(path, type) : sent;
}

}  // namespace tidelnk
