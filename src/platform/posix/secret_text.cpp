#include "platform/secret_text.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace tidelnk::platform {

SecretText::SecretText(SecretText&& other) noexcept
    : capacity_(other.capacity_), bytes_(std::exchange(other.bytes_, nullptr)) {}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
  if (this != &other) {
    std::swap(capacity_, other.capacity_);
    std::swap(bytes_, other.bytes_);
  }
  return *this;
}

// sodium_free wipes the memory before it gives it back.
SecretText::~SecretText() { ::sodium_free(bytes_); }

std::string_view SecretText::view() const {
  return bytes_ != nullptr ? std::string_view(bytes_, ::strnlen(bytes_, capacity_)) : std::string_view();
}

char* SecretText::data() {
  if (bytes_ == nullptr) {
    // sodium_init is safe to call again and from any thread; sodium_malloc needs it.
    if (::sodium_init() < 0) throw std::bad_alloc();
    bytes_ = static_cast<char*>(::sodium_malloc(capacity_ + 1));
    if (bytes_ == nullptr) throw std::bad_alloc();
    ::sodium_memzero(bytes_, capacity_ + 1);
  }
  return bytes_;
}

void SecretText::Assign(std::string_view text) {
  char* bytes = data();
  const size_t n = std::min(text.size(), capacity_);
  ::sodium_memzero(bytes, capacity_ + 1);
  if (n > 0) std::memcpy(bytes, text.data(), n);
}

void SecretText::Clear() noexcept {
  if (bytes_ != nullptr) ::sodium_memzero(bytes_, capacity_ + 1);
}

}  // namespace tidelnk::platform
