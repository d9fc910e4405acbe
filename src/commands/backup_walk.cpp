/*
 * Judges an image by its header and the source's size alone; the bytes behind the header are not
 * checked.
 */
#include "commands/backup_walk.h"

#include <array>
#include <span>

namespace tidelnk {

BackupStep FindImage(ByteSource& source, int64_t start) {
  BackupStep step;
  step.start = start;
  const int64_t size = source.Size();
  if (size >= 0 && start >= size) return step;  // End
  step.kind = BackupStep::Damaged;
  if (size < 0 || start < 0) return step;

  std::array<uint8_t, MaxImageHeaderLength> head{};
  const long got = source.ReadAt(start, head.data(), head.size());
  if (got <= 0) return step;
  auto header = ParseImageHeader(std::span<const uint8_t>(head.data(), static_cast<size_t>(got)));
  // Subtracting keeps the comparison from overflowing; an image ending exactly at the source's end
  // still passes.
  if (!header || header->ImageLength() > size - start) return step;
  step.kind = BackupStep::Image;
  step.header = std::move(*header);
  return step;
}

}  // namespace tidelnk
