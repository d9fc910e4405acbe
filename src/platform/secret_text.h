// Text that is a secret in the clear (a password while it is being sent): kept
// in memory from libsodium's sodium_malloc, which has guard pages around it, is
// locked into RAM so that it is never swapped out, and is left out of core
// dumps.  Wiped and freed when it goes; copies are never made.
#pragma once

#include <cstddef>
#include <string_view>

namespace tidelnk::platform {

class SecretText {
 public:
  // Room for `capacity` characters and a NUL.  Nothing is allocated until a text is
  // written: an empty SecretText costs nothing.
  explicit SecretText(size_t capacity) noexcept : capacity_(capacity) {}
  SecretText(SecretText&& other) noexcept;
  SecretText& operator=(SecretText&& other) noexcept;
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText();

  size_t capacity() const { return capacity_; }
  // The text up to its NUL; "" when none was written.
  const char* c_str() const { return bytes_ != nullptr ? bytes_ : ""; }
  std::string_view view() const;
  bool empty() const { return bytes_ == nullptr || bytes_[0] == '\0'; }

  // Replaces the text with at most capacity() characters of `text`; the rest is wiped.
  // Throws std::bad_alloc when no such memory can be had.
  void Assign(std::string_view text);
  // Wipes the text (the memory stays for the next one).
  void Clear() noexcept;
  // The capacity() + 1 bytes, for a text to be written in place (allocated when needed;
  // throws as Assign does).  The last byte stays NUL.
  char* data();

 private:
  size_t capacity_;
  char* bytes_ = nullptr;
};

}  // namespace tidelnk::platform
