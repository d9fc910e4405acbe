#include "backup_reader.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "image_header.h"

namespace tidelnk::cli {
namespace {

bool IsNameByte(uint8_t byte) { return byte > ' ' && byte != 0x7F; }

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

}  // namespace

BackupScan ScanBackup(const ReadAt& read, uint64_t size) {
  BackupScan scan;
  uint64_t at = 0;
  auto stop = [&](BackupDamage damage, std::string name = {}) {
    scan.damage = damage;
    scan.damage_offset = at;
    scan.damaged_name = std::move(name);
    return scan;
  };
  // The longest header: the name, its blank and the six length characters.
  std::array<uint8_t, MaxImageName + 1 + ImageLengthDigits> head{};
  while (at < size) {
    const uint64_t left = size - at;
    const size_t got = read(at, head.data(), static_cast<size_t>(std::min<uint64_t>(left, head.size())));
    const std::span<const uint8_t> bytes(head.data(), got);
    const uint64_t name_room = std::min<uint64_t>(got, MaxImageName + 1);
    uint64_t blank = 0;
    while (blank < name_room && IsNameByte(bytes[blank])) ++blank;
    if (blank == name_room && got <= MaxImageName) return stop(BackupDamage::CutInHeader);
    if (blank == 0 || blank == name_room || bytes[blank] != ' ') return stop(BackupDamage::NoName);
    std::string name(reinterpret_cast<const char*>(bytes.data()), blank);

    const uint64_t header_length = blank + 1 + ImageLengthDigits;
    if (got < header_length) return stop(BackupDamage::CutInHeader, std::move(name));
    const auto length = ParseImageLength(bytes.subspan(blank + 1, ImageLengthDigits));
    if (!length) return stop(BackupDamage::BadLength, std::move(name));

    BackupImage image{name, at, *length, header_length};
    if (image.ImageLength() > left) {
      scan.bytes_missing = image.ImageLength() - left;
      return stop(BackupDamage::CutInImage, std::move(name));
    }
    at += image.ImageLength();
    scan.images.push_back(std::move(image));
  }
  return scan;
}

BackupScan ScanBackup(std::span<const uint8_t> bytes) {
  return ScanBackup(
      [bytes](uint64_t offset, uint8_t* buffer, size_t count) {
        const size_t n = offset >= bytes.size() ? 0 : std::min<size_t>(count, bytes.size() - offset);
        std::copy_n(bytes.begin() + static_cast<long>(offset), n, buffer);
        return n;
      },
      bytes.size());
}

uint64_t ContentBytes(const BackupScan& scan) {
  uint64_t total = 0;
  for (const BackupImage& image : scan.images) total += image.content_length;
  return total;
}

std::string DescribeDamage(const BackupScan& scan) {
  const std::string where = "at byte " + std::to_string(scan.damage_offset) + ", after " +
                            std::to_string(scan.images.size()) + " whole file image" +
                            (scan.images.size() == 1 ? "" : "s") + ", ";
  switch (scan.damage) {
    case BackupDamage::None:
      return {};
    case BackupDamage::NoName:
      return where + "no file image starts: there is no name and blank within its first 20 bytes";
    case BackupDamage::CutInHeader:
      return where + "the file ends inside the header of " +
             (scan.damaged_name.empty() ? std::string("a file image") : scan.damaged_name);
    case BackupDamage::BadLength:
      return where + "the length of " + scan.damaged_name + " is not six hexadecimal digits";
    case BackupDamage::CutInImage:
      return where + "the file ends inside " + scan.damaged_name + ": " + std::to_string(scan.bytes_missing) +
             " byte" + (scan.bytes_missing == 1 ? " is" : "s are") + " missing";
  }
  return {};
}

std::optional<BackupImage> FindImage(const BackupScan& scan, const std::string& name) {
  for (const BackupImage& image : scan.images) {
    if (image.name == name) return image;
  }
  for (const BackupImage& image : scan.images) {
    if (SameIgnoringCase(image.name, name)) return image;
  }
  return std::nullopt;
}

}  // namespace tidelnk::cli
