// Fuzzes the walk through a backup file: it must end, always move forward,
// never read outside the file, find only images that lie whole in it, begin
// with the header it reports and end with the end mark unless they end the
// file, and say why it stopped short.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "formats/backup_walk.h"
#include "require.h"

namespace {

class ExactSource final : public tidelnk::ByteSource {
 public:
  explicit ExactSource(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  int64_t Size() const override { return static_cast<int64_t>(bytes_.size()); }
  long ReadAt(int64_t offset, uint8_t* buffer, size_t count) override {
    Require(offset >= 0 && offset <= Size());
    const size_t n = std::min(count, bytes_.size() - static_cast<size_t>(offset));
    if (n > 0) std::memcpy(buffer, bytes_.data() + offset, n);
    return static_cast<long>(n);
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tidelnk;
  ExactSource source(std::vector<uint8_t>(data, data + size));
  int64_t start = 0;
  for (size_t steps = 0;; ++steps) {
    Require(steps <= size);  // every image is at least 9 bytes long
    const BackupStep step = FindImage(source, start);
    Require(step.start == start);
    if (step.kind == BackupStep::End) {
      Require(start == static_cast<int64_t>(size));
      break;
    }
    Require((step.kind == BackupStep::Damaged) == (step.damage != BackupDamage::None));
    if (step.kind == BackupStep::Damaged) {
      // A cut image says how much it lacks, and nothing more than the file could hold.
      if (step.damage == BackupDamage::CutInImage) {
        Require(step.bytes_missing > 0 && step.bytes_missing == step.Next() - static_cast<int64_t>(size));
      }
      break;
    }
    const ImageHeader& header = step.header;
    Require(!header.name.empty() && header.name.size() <= MaxImageNameLength);
    Require(header.header_length == header.name.size() + 7);
    Require(step.Next() > start && step.Next() <= static_cast<int64_t>(size));
    Require(std::memcmp(source.bytes().data() + start, header.name.data(), header.name.size()) == 0);
    Require(source.bytes()[static_cast<size_t>(start) + header.name.size()] == ' ');
    // Only the last image may end with another byte than the end mark.
    Require(step.end_byte == source.bytes()[static_cast<size_t>(step.Next()) - 1]);
    Require(step.end_byte == ImageEndByte || step.Next() == static_cast<int64_t>(size));
    start = step.Next();
  }
  return 0;
}
