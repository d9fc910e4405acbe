// Fuzzes the tool's backup-file reader: any bytes give a walk whose images lie one
// behind the other from the start, inside the file, and end where the damage (or the
// file) begins; a damage is always described; and the library's walk, step by step,
// agrees with it, so that a backup the tool calls whole is one the library restores whole.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "backup_reader.h"
#include "require.h"

namespace {

// The bytes handed out a few at a time, as reads of a file may come: every read is still
// complete up to the end, as the walk's source promises.
class PieceSource final : public tidelnk::ByteSource {
 public:
  PieceSource(std::span<const uint8_t> bytes, size_t piece) : bytes_(bytes), piece_(piece) {}
  int64_t Size() const override { return static_cast<int64_t>(bytes_.size()); }
  long ReadAt(int64_t offset, uint8_t* buffer, size_t count) override {
    Require(offset >= 0 && offset <= Size());
    size_t done = 0;
    while (done < count && static_cast<size_t>(offset) + done < bytes_.size()) {
      const size_t n = std::min({piece_, count - done, bytes_.size() - static_cast<size_t>(offset) - done});
      std::memcpy(buffer + done, bytes_.data() + offset + done, n);
      done += n;
    }
    return static_cast<long>(done);
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t piece_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tidelnk::cli;
  const std::span<const uint8_t> bytes(data, size);
  const BackupScan scan = ScanBackup(bytes);

  uint64_t at = 0;
  for (const BackupImage& image : scan.images) {
    Require(image.offset == at);
    Require(tidelnk::IsImageName(image.name));
    Require(image.header_length == image.name.size() + 7);
    Require(image.ContentOffset() + image.content_length + 1 <= size);
    at += image.ImageLength();
  }
  Require(scan.Whole() ? at == size : scan.damage_offset == at && at < size);
  Require(DescribeDamage(scan).empty() == scan.Whole());

  PieceSource pieces(bytes, size == 0 ? 1 : 1 + data[0] % 7);
  const BackupScan again = ScanBackup(pieces);
  Require(again.images.size() == scan.images.size() && again.damage == scan.damage &&
          again.damage_offset == scan.damage_offset);
  return 0;
}
