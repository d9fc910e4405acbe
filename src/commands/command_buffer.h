// A command in a fixed buffer: what is appended is cut so that the command
// fits, never overrun.  A buffer that carried a password is wiped with Wipe().
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "platform/secret_store.h"

namespace tidelnk {

// Commands the library builds hold 50 characters; those of a transfer, 60.
inline constexpr size_t CommandLength = 50;
inline constexpr size_t TransferCommandLength = 60;

template <size_t Capacity>
class CommandBuffer {
 public:
  explicit CommandBuffer(std::string_view verb) { Append(verb); }
  CommandBuffer(const CommandBuffer&) = delete;
  CommandBuffer& operator=(const CommandBuffer&) = delete;

  // Appends as much of `text` as fits.
  void Append(std::string_view text) {
    const size_t n = std::min(text.size(), Capacity - length_);
    if (n > 0) std::memcpy(text_ + length_, text.data(), n);
    length_ += n;
    text_[length_] = '\0';
  }
  const char* c_str() const { return text_; }
  void Wipe() {
    platform::WipeSecret(text_, sizeof text_);
    length_ = 0;
  }

 private:
  char text_[Capacity + 1] = {};
  size_t length_ = 0;
};

}  // namespace tidelnk
