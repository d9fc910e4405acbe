// The walk through a backup file: file images one directly behind the other,
// each cut by its header.  The walk reads through a small source, so that it
// runs on a file or on a test's bytes alike; it never reads past the end of
// the source and always moves forward.
#pragma once

#include <cstddef>
#include <cstdint>

#include "commands/image_header.h"

namespace tidelnk {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // The bytes that can be read; -1 when not known.
  virtual int64_t Size() const = 0;
  // Up to `count` bytes at `offset`: the number read (short only at the end), or -1.
  virtual long ReadAt(int64_t offset, uint8_t* buffer, size_t count) = 0;
};

struct BackupStep {
  enum Kind {
    Image,    // a whole image lies at `start`, `header.ImageLength()` bytes long
    End,      // `start` is the end of the source: every image before it was whole
    Damaged,  // no whole image at `start`: a bad header, or the source ends inside one
  };
  Kind kind = End;
  int64_t start = 0;
  ImageHeader header;
  // Where the next image starts (for an Image).
  int64_t Next() const { return start + header.ImageLength(); }
};

// What lies at `start`, which is 0 or the Next() of an Image before.
BackupStep FindImage(ByteSource& source, int64_t start);

}  // namespace tidelnk
