/*
 * Walks a backup by calling FindImage repeatedly and turns the outcome into data and sentences.
 * ScanBackup gathers the whole images and, where the walk breaks, the details of the damage; bytes
 * in memory take the same path through a small ByteSource. The other public functions work on that
 * finished result alone, so they need a scan first and do not read the backup again.
 */
#include "backup_reader.h"

#include <algorithm>
#include <cctype>

#include "image_content.h"
#include "outside_text.h"

namespace tidelnk::cli {
namespace {

// The size test comes first because std::equal is given only the start of b and would run past a
// shorter one. The casts keep toupper defined for characters that are negative where char is
// signed.
bool SameIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

// Holds a view, not a copy: the bytes must outlive the source.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  int64_t Size() const override { return static_cast<int64_t>(bytes_.size()); }
  long ReadAt(int64_t offset, uint8_t* buffer, size_t count) override {
    // An offset equal to the size is accepted and reads 0 bytes. The test also keeps the unsigned
    // subtraction below from wrapping. Of 10 bytes, a read of 5 at offset 8 gives 2.
    if (offset < 0 || offset > Size()) return -1;
    const size_t n = std::min(count, bytes_.size() - static_cast<size_t>(offset));
    std::copy_n(bytes_.begin() + offset, n, buffer);
    return static_cast<long>(n);
  }

 private:
  std::span<const uint8_t> bytes_;
};

}  // namespace

BackupScan ScanBackup(ByteSource& source) {
  BackupScan scan;
  int64_t start = 0;
  for (;;) {
    BackupStep step = FindImage(source, start);
    if (step.kind == BackupStep::End) return scan;
    if (step.kind == BackupStep::Damaged) {
      scan.damage = step.damage;
      scan.damage_offset = static_cast<uint64_t>(step.start);
      scan.damaged_name = std::move(step.damaged_name);
      scan.bytes_missing = static_cast<uint64_t>(step.bytes_missing);
      scan.damaged_end_byte = step.end_byte;
      return scan;
    }
    // The offset is where this image began, so it is stored before start moves on.
    scan.images.push_back({std::move(step.header.name), static_cast<uint64_t>(start), step.header.length,
                           step.header.header_length, step.end_byte});
    start = step.Next();
  }
}

BackupScan ScanBackup(std::span<const uint8_t> bytes) {
  MemorySource source(bytes);
  return ScanBackup(source);
}

uint64_t ContentBytes(const BackupScan& scan) {
  uint64_t total = 0;
  for (const BackupImage& image : scan.images) total += image.content_length;
  return total;
}

std::string DescribeDamage(const BackupScan& scan) {
  // Damage in the first image reads "after 0 whole file images"; only a count of 1 drops the s.
  const std::string where = "at byte " + std::to_string(scan.damage_offset) + ", after " +
                            std::to_string(scan.images.size()) + " whole file image" +
                            (scan.images.size() == 1 ? "" : "s") + ", ";
  const std::string name = scan.damaged_name.empty() ? std::string("a file image") : Shown(scan.damaged_name);
  switch (scan.damage) {
    case BackupDamage::None:
      return {};
    case BackupDamage::NoName:
      return where + "no file image starts: there is no name and blank within its first 20 bytes";
    case BackupDamage::CutInHeader:
      return where + "the file ends inside the header of " + name;
    case BackupDamage::BadLength:
      return where + "the length of " + name + " is not six hexadecimal digits";
    case BackupDamage::CutInImage:
      return where + "the file ends inside " + name + ": " + std::to_string(scan.bytes_missing) + " byte" +
             (scan.bytes_missing == 1 ? " is" : "s are") + " missing";
    case BackupDamage::NoEndMark:
      return where + name + " ends with the byte " + ByteInHex(scan.damaged_end_byte) + " where the end mark 1Ah "
             "belongs, and more follows: its length is wrong, so where the next file starts is not known";
    case BackupDamage::Unreadable:
      return where + "the file cannot be read";
  }
  return {};
}

std::vector<std::string> DescribeEndBytes(const BackupScan& scan) {
  std::vector<std::string> notes;
  for (const BackupImage& image : scan.images) {
    // A whole image has its content and one end byte behind the header. The length is widened
    // before the 1 is added, since FFFFFFFFh + 1 would wrap to 0 in 32 bits.
    const ImageContent content = ContentOfImage(image.content_length, uint64_t{image.content_length} + 1, image.end_byte);
    if (const std::string note = DescribeContent(content, Shown(image.name)); !note.empty()) notes.push_back(note);
  }
  return notes;
}

std::optional<BackupImage> FindByName(const BackupScan& scan, const std::string& name) {
  for (const BackupImage& image : scan.images) {
    if (image.name == name) return image;
  }
  // A second pass, so that an exact match late in the backup wins over an earlier one in another
  // case. Among equal names the first is returned.
  for (const BackupImage& image : scan.images) {
    if (SameIgnoringCase(image.name, name)) return image;
  }
  return std::nullopt;
}

}  // namespace tidelnk::cli
