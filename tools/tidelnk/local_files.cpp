// What reading local files does the same way on every system.
#include <algorithm>
#include <vector>

#include "local_files.h"
#include "tool.h"

namespace tidelnk::cli {
void LocalFile::Pieces(uint64_t offset, uint64_t length,
                       const std::function<void(std::span<const uint8_t>)>& take) const {
  std::vector<uint8_t> piece(65536);
  while (length > 0) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(length, piece.size()));
    if (ReadAt(offset, piece.data(), want) != want) {
      throw CommandFailure(ExitLocalFile, path_ + " ended while it was read: was it changed meanwhile?");
    }
    take({piece.data(), want});
    offset += want;
    length -= want;
  }
}

namespace {

// A local file as the source of the library's walk; a read that fails throws.
class LocalFileSource final : public ByteSource {
 public:
  explicit LocalFileSource(const LocalFile& file) : file_(file) {}
  int64_t Size() const override { return static_cast<int64_t>(file_.size()); }
  long ReadAt(int64_t offset, uint8_t* buffer, size_t count) override {
    return static_cast<long>(file_.ReadAt(static_cast<uint64_t>(offset), buffer, count));
  }

 private:
  const LocalFile& file_;
};

}  // namespace

BackupScan ScanFile(const LocalFile& file) {
  LocalFileSource source(file);
  return ScanBackup(source);
}

}  // namespace tidelnk::cli
