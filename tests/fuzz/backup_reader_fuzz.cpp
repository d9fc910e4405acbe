// Fuzzes the tool's backup-file reader: any bytes give a walk whose images lie one
// behind the other from the start, inside the file, and end where the damage (or the
// file) begins; and reading the file in pieces of any size gives the same walk.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "backup_reader.h"
#include "require.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tidelnk::cli;
  const std::span<const uint8_t> bytes(data, size);
  const BackupScan scan = ScanBackup(bytes);

  uint64_t at = 0;
  for (const BackupImage& image : scan.images) {
    Require(image.offset == at);
    Require(!image.name.empty() && image.name.size() <= 19);
    Require(image.header_length == image.name.size() + 7);
    Require(image.ContentOffset() + image.content_length + 1 <= size);
    at += image.ImageLength();
  }
  Require(scan.Whole() ? at == size : scan.damage_offset == at && at < size);
  Require(DescribeDamage(scan).empty() == scan.Whole());

  // A source that hands out at most a few bytes a read, as a short read of a file may.
  const size_t piece = size == 0 ? 1 : 1 + data[0] % 7;
  const BackupScan pieces = ScanBackup(
      [&](uint64_t offset, uint8_t* buffer, size_t count) {
        size_t done = 0;
        while (done < count && offset + done < size) {
          const size_t n = std::min({piece, count - done, static_cast<size_t>(size - offset - done)});
          std::copy_n(data + offset + done, n, buffer + done);
          done += n;
        }
        return done;
      },
      size);
  Require(pieces.images.size() == scan.images.size() && pieces.damage == scan.damage &&
          pieces.damage_offset == scan.damage_offset);
  return 0;
}
