// Reads a backup file: the file images one behind the other, with no header,
// separator or trailer, walked by the library's own rule (formats/backup_walk.h)
// so that the tool calls a backup whole exactly when a restore sends it whole.
// Only the images' headers are read, so a backup of any size is walked in
// little memory.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "formats/backup_walk.h"

namespace tidelnk::cli {

struct BackupImage {
  std::string name;
  uint64_t offset = 0;          // where the image starts in the backup file
  uint32_t content_length = 0;  // L: the file's own bytes
  uint64_t header_length = 0;   // the name, its blank and the six length characters
  uint8_t end_byte = 0;         // the image's last byte: the end mark 1Ah, or another in the last image
  uint64_t ImageLength() const { return header_length + content_length + 1; }
  uint64_t ContentOffset() const { return offset + header_length; }
};

struct BackupScan {
  std::vector<BackupImage> images;  // every whole image before any damage, in order
  BackupDamage damage = BackupDamage::None;
  uint64_t damage_offset = 0;  // where the image that is damaged starts
  std::string damaged_name;    // its name, when the header got that far
  uint64_t bytes_missing = 0;  // CutInImage: how many bytes the image lacks
  uint8_t damaged_end_byte = 0;  // NoEndMark: the byte in the end mark's place

  bool Whole() const { return damage == BackupDamage::None; }
};

// Walks `source` image by image until its end or the first damage.
[[nodiscard]] BackupScan ScanBackup(ByteSource& source);
// The same over bytes in memory.
[[nodiscard]] BackupScan ScanBackup(std::span<const uint8_t> bytes);

// The files' own bytes (their L) over the whole images of `scan`.
[[nodiscard]] uint64_t ContentBytes(const BackupScan& scan);

// One sentence on the damage of `scan` ("at byte 812, after 3 whole file images, the file
// ends inside MEMO.TXT: 40 bytes are missing"); empty when the scan is whole.
[[nodiscard]] std::string DescribeDamage(const BackupScan& scan);

// What to tell of each whole image of `scan` whose last byte is not the end mark 1Ah (only
// the last image can be so): "MEMO.TXT ends with the byte 41h where the end mark 1Ah
// belongs: ...", as fetch and backup-extract tell it.
[[nodiscard]] std::vector<std::string> DescribeEndBytes(const BackupScan& scan);

// The image of `scan` named `name`, exact match first, else one that differs only in case.
[[nodiscard]] std::optional<BackupImage> FindByName(const BackupScan& scan, const std::string& name);

}  // namespace tidelnk::cli
