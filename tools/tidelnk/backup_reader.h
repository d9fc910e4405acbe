// Reads a backup file: the file images one behind the other, with no header,
// separator or trailer.  A pure function over a source of bytes that reads only
// the images' headers, so that a backup of any size is walked in little memory,
// and tests and a fuzz target can call it on any input.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tidelnk::cli {

struct BackupImage {
  std::string name;
  uint64_t offset = 0;         // where the image starts in the backup file
  uint32_t content_length = 0;  // L: the file's own bytes
  uint64_t header_length = 0;  // the name, its blank and the six length characters
  uint64_t ImageLength() const { return header_length + content_length + 1; }
  uint64_t ContentOffset() const { return offset + header_length; }
};

// Why the walk stopped before the end of the file.
enum class BackupDamage {
  None,
  NoName,        // no name and blank within the first 20 bytes (or a control character in it)
  CutInHeader,   // the file ends inside an image header
  BadLength,     // the six characters behind the name are not hex digits
  CutInImage,    // the file ends inside an image: fewer bytes than its header announces
};

struct BackupScan {
  std::vector<BackupImage> images;  // every whole image before any damage, in order
  BackupDamage damage = BackupDamage::None;
  uint64_t damage_offset = 0;       // where the image that is damaged starts
  std::string damaged_name;         // its name, when the header got that far
  uint64_t bytes_missing = 0;       // CutInImage: how many bytes the image lacks

  bool Whole() const { return damage == BackupDamage::None; }
};

// Up to `count` bytes of the source at `offset` into `buffer`: the number placed there,
// fewer only at the source's end.
using ReadAt = std::function<size_t(uint64_t offset, uint8_t* buffer, size_t count)>;

// Walks a source of `size` bytes image by image until its end or the first damage.
[[nodiscard]] BackupScan ScanBackup(const ReadAt& read, uint64_t size);
// The same over bytes in memory.
[[nodiscard]] BackupScan ScanBackup(std::span<const uint8_t> bytes);

// The files' own bytes (their L) over the whole images of `scan`.
[[nodiscard]] uint64_t ContentBytes(const BackupScan& scan);

// One sentence on the damage of `scan` ("at byte 812 the file ends inside MEMO.TXT: 40
// bytes of it are missing"); empty when the scan is whole.
[[nodiscard]] std::string DescribeDamage(const BackupScan& scan);

// The images of `scan` named `name`, exact match first, else one that differs only in case.
[[nodiscard]] std::optional<BackupImage> FindImage(const BackupScan& scan, const std::string& name);

}  // namespace tidelnk::cli
