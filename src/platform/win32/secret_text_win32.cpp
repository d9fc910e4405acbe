// Secret text on Windows: its own pages from VirtualAlloc, locked into RAM with VirtualLock
// so that they are never paged out, and wiped with SecureZeroMemory.
#include "platform/win32/windows_api.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "platform/secret_text.h"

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

SecretText::~SecretText() {
  if (bytes_ == nullptr) return;
  ::SecureZeroMemory(bytes_, capacity_ + 1);
  ::VirtualUnlock(bytes_, capacity_ + 1);
  ::VirtualFree(bytes_, 0, MEM_RELEASE);
}

std::string_view SecretText::view() const {
  return bytes_ != nullptr ? std::string_view(bytes_, ::strnlen(bytes_, capacity_)) : std::string_view();
}

char* SecretText::data() {
  if (bytes_ == nullptr) {
    void* pages = ::VirtualAlloc(nullptr, capacity_ + 1, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (pages == nullptr) throw std::bad_alloc();
    // A lock refused (the working set's limit) still leaves memory that is wiped when it goes.
    ::VirtualLock(pages, capacity_ + 1);
    bytes_ = static_cast<char*>(pages);  // zero when committed
  }
  return bytes_;
}

void SecretText::Assign(std::string_view text) {
  char* bytes = data();
  const size_t n = std::min(text.size(), capacity_);
  ::SecureZeroMemory(bytes, capacity_ + 1);
  if (n > 0) std::memcpy(bytes, text.data(), n);
}

void SecretText::Clear() noexcept {
  if (bytes_ != nullptr) ::SecureZeroMemory(bytes_, capacity_ + 1);
}

}  // namespace tidelnk::platform
