// Text handed back in a caller's buffer, and the result of the calls that say
// why something failed.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tidelnk {

// `line` into the caller's `size` bytes: at most size - 1 characters and a NUL.  Nothing
// for a null or empty buffer.
inline void CopyCut(char* text, int32_t size, std::string_view line) noexcept {
  if (text == nullptr || size <= 0) return;
  const size_t length = std::min(line.size(), static_cast<size_t>(size) - 1);
  std::memcpy(text, line.data(), length);
  text[length] = '\0';
}

// `whole` and a NUL into the caller's `size` bytes; false, with an empty text, when it
// does not fit (a path cut short would name another file).
inline bool CopyWhole(char* text, int32_t size, std::string_view whole) noexcept {
  if (text == nullptr || size <= 0) return false;
  if (whole.size() >= static_cast<size_t>(size)) {
    text[0] = '\0';
    return false;
  }
  CopyCut(text, size, whole);
  return true;
}

// What a call that says why something failed returns: 0 when nothing failed, the system's
// error number, or -1 for a failure without one.
inline int32_t FailureNumber(bool failed, int error) noexcept { return !failed ? 0 : (error != 0 ? error : -1); }

}  // namespace tidelnk
