/*
 * Reads local files whole into memory, from an offset for a walk, or piece by piece into another
 * file.
 */
#include "commands/local_files.h"

#include <algorithm>
#include <array>

namespace tidelnk {

std::optional<std::vector<uint8_t>> ReadWholeFile(const std::filesystem::path& path) {
  auto file = platform::File::Open(path, platform::File::Mode::Read);
  const int64_t size = file ? file->Size() : -1;
  if (size < 0) return std::nullopt;
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  // An empty file skips the read; a short read is no failure, and the result shrinks to what came.
  const long got = bytes.empty() ? 0 : file->Read(bytes.data(), bytes.size());
  if (got < 0) return std::nullopt;
  bytes.resize(static_cast<size_t>(got));
  return bytes;
}

long FileSource::ReadAt(int64_t offset, uint8_t* buffer, size_t count) {
  // This moves the position of the caller's own file, so CopyBytes seeks again before it reads.
  if (!file_.Seek(offset)) return -1;
  return file_.Read(buffer, count);
}

bool CopyBytes(platform::File& from, int64_t offset, int64_t length, platform::File& to) {
  constexpr size_t Piece = 1024;
  std::array<uint8_t, Piece> piece;
  if (!from.Seek(offset)) return false;
  while (length > 0) {
    // A length of 2500 goes as 1024, 1024 and 452; a failure leaves the earlier pieces in `to`.
    const size_t want = static_cast<size_t>(std::min<int64_t>(length, Piece));
    const long got = from.Read(piece.data(), want);
    if (got != static_cast<long>(want) || !to.Write(piece.data(), want)) return false;
    length -= static_cast<int64_t>(want);
  }
  return true;
}

}  // namespace tidelnk
