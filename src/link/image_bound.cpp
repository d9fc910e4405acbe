#include "link/image_bound.h"

#include <algorithm>

#include "formats/image_header.h"

namespace tidelnk {

bool ImageBound::Admits(int64_t stored, std::span<const uint8_t> data, bool last) {
  if (refused_) return false;
  if (!limit_) {
    // The header may come in pieces: blocks shorter than it.
    const size_t wanted = MaxImageHeaderLength - std::min(head_.size(), MaxImageHeaderLength);
    head_.insert(head_.end(), data.begin(), data.begin() + static_cast<long>(std::min(wanted, data.size())));
    const HeaderScan scan = ScanImageHeader(head_);
    if (scan.header) {
      limit_ = scan.header->ImageLength();
    } else if (scan.fault != HeaderFault::Cut) {
      refused_ = true;
      return false;
    } else {
      // Not all of a header yet; an answer that ends inside one carries no more bytes.
      return true;
    }
  }
  const int64_t end = stored + static_cast<int64_t>(data.size());
  const bool within = data.empty() || end <= *limit_ || (last && stored < *limit_);
  refused_ = !within;
  return within;
}

}  // namespace tidelnk
