// The walk through a backup file: file images one directly behind the other,
// each cut by its header.  The walk reads through a small source, so that it
// runs on a file or on a test's bytes alike; it never reads past the end of
// the source and always moves forward.  An image whose last byte is not the
// end mark 1Ah while more follows it has a wrong length: the walk would go on
// from inside it (or inside the next image) and might even find a name there
// and end in step with the file again, so it stops at such an image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/image_header.h"

namespace tidelnk {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // The bytes that can be read; -1 when not known.
  virtual int64_t Size() const = 0;
  // Up to `count` bytes at `offset`: the number read (short only at the end), or -1.
  virtual long ReadAt(int64_t offset, uint8_t* buffer, size_t count) = 0;
};

// Why no whole image lies where one should start.
enum class BackupDamage {
  None,
  NoName,       // no name and blank within the first 20 bytes, an empty name or a NUL in it
  CutInHeader,  // the source ends inside an image header
  BadLength,    // the six characters behind the name are not hexadecimal digits
  CutInImage,   // the source ends inside an image: fewer bytes than its header announces
  NoEndMark,    // the byte behind the image's content is not 1Ah, and more follows the image
  Unreadable,   // the source could not be read (or its size is not known)
};

struct BackupStep {
  enum Kind {
    Image,    // a whole image lies at `start`, `header.ImageLength()` bytes long
    End,      // `start` is the end of the source: every image before it was whole
    Damaged,  // no whole image at `start`: `damage` says why
  };
  Kind kind = End;
  int64_t start = 0;
  ImageHeader header;           // an Image's; for CutInImage and NoEndMark the header that was read
  uint8_t end_byte = 0;         // an Image's (and NoEndMark's) last byte: 1Ah, or another at the source's end
  BackupDamage damage = BackupDamage::None;
  std::string damaged_name;     // Damaged: the name, when the header got as far as its blank
  int64_t bytes_missing = 0;    // CutInImage: how many bytes the image lacks
  // Where the next image starts (for an Image).
  int64_t Next() const { return start + header.ImageLength(); }
};

// What lies at `start`, which is 0 or the Next() of an Image before.
BackupStep FindImage(ByteSource& source, int64_t start);

}  // namespace tidelnk
