// Small helpers over local files that several operations share.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "formats/backup_walk.h"
#include "platform/file.h"

namespace tidelnk {

// The whole of a regular file, or nullopt when it cannot be opened or read.
std::optional<std::vector<uint8_t>> ReadWholeFile(const std::filesystem::path& path);

// A file open for reading as the source of a walk.
class FileSource final : public ByteSource {
 public:
  explicit FileSource(platform::File& file) : file_(file) {}
  int64_t Size() const override { return file_.Size(); }
  long ReadAt(int64_t offset, uint8_t* buffer, size_t count) override;

 private:
  platform::File& file_;
};

// Copies `length` bytes at `offset` of `from` to the end of `to`, in pieces of 1024 bytes.
// False when fewer could be read or written.
[[nodiscard]] bool CopyBytes(platform::File& from, int64_t offset, int64_t length, platform::File& to);

}  // namespace tidelnk
