/*
 * Judges one position of a backup file per call, and the caller goes on from Next(). The head read
 * there goes through ScanImageHeader, the announced length is held against the bytes left, and
 * last the image's final byte is read. The step is set to Damaged and Unreadable beforehand, so a
 * failed read can return at once.
 */
#include "formats/backup_walk.h"

#include <array>
#include <span>

namespace tidelnk {
namespace {

BackupDamage DamageOf(HeaderFault fault) {
  switch (fault) {
    case HeaderFault::Cut: return BackupDamage::CutInHeader;
    case HeaderFault::BadLength: return BackupDamage::BadLength;
    default: return BackupDamage::NoName;
  }
}

}  // namespace

BackupStep FindImage(ByteSource& source, int64_t start) {
  BackupStep step;
  step.start = start;
  const int64_t size = source.Size();
  if (size >= 0 && start >= size) return step;  // End
  step.kind = BackupStep::Damaged;
  step.damage = BackupDamage::Unreadable;
  if (size < 0 || start < 0) return step;

  std::array<uint8_t, MaxImageHeaderLength> head{};
  const long got = source.ReadAt(start, head.data(), head.size());
  if (got <= 0) return step;
  HeaderScan scan = ScanImageHeader(std::span<const uint8_t>(head.data(), static_cast<size_t>(got)));
  step.damaged_name = std::move(scan.name);
  if (!scan.header) {
    step.damage = DamageOf(scan.fault);
    return step;
  }
  step.header = std::move(*scan.header);
  // With 100 bytes in all, an image of 50 at 60 has 40 left and lacks 10.
  if (step.header.ImageLength() > size - start) {
    step.damage = BackupDamage::CutInImage;
    step.bytes_missing = step.header.ImageLength() - (size - start);
    return step;
  }
  if (source.ReadAt(start + step.header.ImageLength() - 1, &step.end_byte, 1) != 1) return step;  // Unreadable
  // The last image may end in any byte, as nothing follows it.
  if (step.end_byte != ImageEndByte && step.Next() < size) {
    step.damage = BackupDamage::NoEndMark;
    return step;
  }
  step.kind = BackupStep::Image;
  step.damage = BackupDamage::None;
  step.damaged_name.clear();
  return step;
}

}  // namespace tidelnk
