// Commands and queries: a command's answer into a file or into a buffer, and
// the organiser's last error text.
#include <algorithm>
#include <array>
#include <cstring>

#include "commands/ir_comm.h"
#include "commands/vocabulary.h"
#include "platform/file.h"
#include "platform/scratch_file.h"

namespace tidelnk {
namespace {

// The first `n` bytes of `answer` as text into a buffer of `capacity` bytes.
void CopyAnswer(const uint8_t* answer, size_t n, char* buffer, size_t capacity) {
  if (capacity == 0) return;
  const auto text = static_cast<size_t>(std::find(answer, answer + n, uint8_t{0}) - answer);
  const size_t copied = std::min(text, capacity - 1);
  if (copied > 0) std::memcpy(buffer, answer, copied);
  buffer[copied] = '\0';
  if (n < capacity) buffer[n] = '\0';
}

}  // namespace

int16_t TIrComm::CommandToFile(const char* command, const char* path, AnswerKind kind) {
  auto file = platform::File::Open(path, platform::File::Mode::CreateTruncate);
  // Without a file the receiver sends nothing and gives 2.
  const int16_t result = ReceiveBlocks(command, file ? &*file : nullptr, kind);
  if (file && !file->Close()) return 2;
  return result;
}

int16_t TIrComm::QueryToBuffer(const char* command, char* buffer, size_t capacity) {
  const auto scratch = platform::ScratchFile::Create();
  if (!scratch) {
    CopyAnswer(nullptr, 0, buffer, capacity);
    return 2;
  }
  const int16_t result = CommandToFile(command, scratch->path().c_str());

  std::array<uint8_t, QueryAnswerLength> answer;
  long n = 0;
  if (auto file = platform::File::Open(scratch->path(), platform::File::Mode::Read)) {
    n = std::max(file->Read(answer.data(), answer.size()), 0L);
  }
  CopyAnswer(answer.data(), static_cast<size_t>(n), buffer, capacity);
  return result;
}

int16_t TIrComm::QueryError(char* buffer, size_t capacity) {
  return QueryToBuffer(Commands(CommandSetInForce()).SystemError, buffer, capacity);
}

}  // namespace tidelnk
