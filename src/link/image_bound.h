// How much of an answer that is one file image may come: no more than its
// header says (the header, L bytes and the end mark).  The last block may run
// on past the image's end within itself, as an organiser that fills its last
// block sends it; a block that carries bytes beyond that, or an answer that
// begins with no image header, is no file image, and its transfer is ended.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tidelnk {

class ImageBound {
 public:
  // Whether the block `data`, the last of the answer when `last`, may be stored behind the
  // `stored` bytes of the answer stored before it.  Once it says no, it says no to every
  // block after.
  bool Admits(int64_t stored, std::span<const uint8_t> data, bool last);

 private:
  std::vector<uint8_t> head_;     // the answer's first bytes, until its header is known
  std::optional<int64_t> limit_;  // the whole image's length, once its header is in
  bool refused_ = false;
};

}  // namespace tidelnk
