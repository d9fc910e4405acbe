// Short secrets on Windows, protected by DPAPI: CryptProtectData for the current user,
// with the value's purpose (and the secret's length) as the entropy, so that a value is
// opened only by this user, on this machine, for its own purpose.  The purpose is sealed
// in front of the secret as well and checked when it opens, so that a DPAPI that passes
// over the entropy (Wine's does) still keeps the purposes apart.  The stored text is Base64
// of the length (2 bytes, little-endian) and DPAPI's blob; a value sealed by another user,
// on another machine or on Linux opens as nothing.
#include "platform/win32/windows_api.h"
#include <wincrypt.h>

#include <cstring>
#include <vector>

#include "platform/secret_store.h"
#include "platform/secret_text.h"

namespace tidelnk::platform {
namespace {

constexpr size_t LengthBytes = 2;
constexpr size_t MaxSecretLength = 0xFFFF;

// DPAPI's own memory (LocalAlloc), wiped and freed when it goes.
struct LocalBlob {
  DATA_BLOB blob{0, nullptr};
  LocalBlob() = default;
  LocalBlob(const LocalBlob&) = delete;
  LocalBlob& operator=(const LocalBlob&) = delete;
  ~LocalBlob() {
    if (blob.pbData == nullptr) return;
    ::SecureZeroMemory(blob.pbData, blob.cbData);
    ::LocalFree(blob.pbData);
  }
};

std::vector<BYTE> Entropy(std::string_view purpose, size_t length) {
  std::vector<BYTE> entropy(purpose.begin(), purpose.end());
  entropy.push_back(static_cast<BYTE>(length & 0xFF));
  entropy.push_back(static_cast<BYTE>(length >> 8));
  return entropy;
}

std::optional<std::string> ToBase64(const std::vector<BYTE>& bytes) {
  DWORD size = 0;
  const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  if (!::CryptBinaryToStringA(bytes.data(), static_cast<DWORD>(bytes.size()), flags, nullptr, &size)) return std::nullopt;
  std::string text(size, '\0');
  if (!::CryptBinaryToStringA(bytes.data(), static_cast<DWORD>(bytes.size()), flags, text.data(), &size)) return std::nullopt;
  text.resize(size);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

// The length and the blob that `sealed` spells, or false when it spells none.
bool Decode(std::string_view sealed, size_t& length, std::vector<BYTE>& blob) {
  if (sealed.empty()) return false;
  for (const char c : sealed) {
    // The strict alphabet alone: CryptStringToBinary would pass over blanks and line ends.
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=')) {
      return false;
    }
  }
  DWORD size = 0;
  const auto count = static_cast<DWORD>(sealed.size());
  if (!::CryptStringToBinaryA(sealed.data(), count, CRYPT_STRING_BASE64, nullptr, &size, nullptr, nullptr)) return false;
  std::vector<BYTE> bytes(size);
  if (!::CryptStringToBinaryA(sealed.data(), count, CRYPT_STRING_BASE64, bytes.data(), &size, nullptr, nullptr)) return false;
  bytes.resize(size);
  if (bytes.size() <= LengthBytes) return false;
  length = bytes[0] | (static_cast<size_t>(bytes[1]) << 8);
  blob.assign(bytes.begin() + LengthBytes, bytes.end());
  return true;
}

// Opens `sealed` into DPAPI's memory; the secret is the `length` bytes at `secret`.  False
// when it is no value of this user's and purpose.
bool Unprotect(std::string_view sealed, std::string_view purpose, LocalBlob& plain, const BYTE*& secret,
               size_t& length) {
  std::vector<BYTE> blob;
  if (!Decode(sealed, length, blob)) return false;
  std::vector<BYTE> entropy = Entropy(purpose, length);
  DATA_BLOB in{static_cast<DWORD>(blob.size()), blob.data()};
  DATA_BLOB extra{static_cast<DWORD>(entropy.size()), entropy.data()};
  if (!::CryptUnprotectData(&in, nullptr, &extra, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &plain.blob)) {
    plain.blob = DATA_BLOB{0, nullptr};
    return false;
  }
  const size_t head = purpose.size() + 1;
  if (plain.blob.cbData != head + length || std::memcmp(plain.blob.pbData, purpose.data(), purpose.size()) != 0 ||
      plain.blob.pbData[purpose.size()] != 0) {
    return false;
  }
  secret = plain.blob.pbData + head;
  return true;
}

}  // namespace

// DPAPI keeps the key in the user's own profile: there is no key store that others could
// share, so nothing is ever refused and `refusal` stays as it is.
std::optional<std::string> SealSecret(std::string_view plaintext, std::string_view purpose, KeyStoreRefusal* /*refusal*/) {
  try {
    if (plaintext.size() > MaxSecretLength) return std::nullopt;
    std::vector<BYTE> entropy = Entropy(purpose, plaintext.size());
    // The purpose, a NUL and the secret: made in DPAPI's own memory kind, wiped as it goes.
    LocalBlob data;
    data.blob.cbData = static_cast<DWORD>(purpose.size() + 1 + plaintext.size());
    data.blob.pbData = static_cast<BYTE*>(::LocalAlloc(LMEM_ZEROINIT, data.blob.cbData));
    if (data.blob.pbData == nullptr) return std::nullopt;
    std::memcpy(data.blob.pbData, purpose.data(), purpose.size());
    std::memcpy(data.blob.pbData + purpose.size() + 1, plaintext.data(), plaintext.size());
    DATA_BLOB& in = data.blob;
    DATA_BLOB extra{static_cast<DWORD>(entropy.size()), entropy.data()};
    LocalBlob out;
    if (!::CryptProtectData(&in, nullptr, &extra, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob)) {
      out.blob = DATA_BLOB{0, nullptr};
      return std::nullopt;
    }
    std::vector<BYTE> sealed = {static_cast<BYTE>(plaintext.size() & 0xFF), static_cast<BYTE>(plaintext.size() >> 8)};
    sealed.insert(sealed.end(), out.blob.pbData, out.blob.pbData + out.blob.cbData);
    return ToBase64(sealed);
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::string> OpenSecret(std::string_view sealed, std::string_view purpose) {
  try {
    LocalBlob plain;
    const BYTE* secret = nullptr;
    size_t length = 0;
    if (!Unprotect(sealed, purpose, plain, secret, length)) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(secret), length);
  } catch (...) {
    return std::nullopt;
  }
}

bool OpenSecretInto(std::string_view sealed, std::string_view purpose, SecretText& out, KeyStoreRefusal* /*refusal*/) {
  out.Clear();
  try {
    LocalBlob plain;
    const BYTE* secret = nullptr;
    size_t size = 0;
    if (!Unprotect(sealed, purpose, plain, secret, size)) return false;
    if (size > out.capacity() || std::memchr(secret, 0, size) != nullptr) return false;
    std::memcpy(out.data(), secret, size);
    return true;
  } catch (...) {
    out.Clear();
    return false;
  }
}

std::optional<size_t> SealedSecretLength(std::string_view sealed) {
  try {
    size_t length = 0;
    std::vector<BYTE> blob;
    if (!Decode(sealed, length, blob)) return std::nullopt;
    return length;
  } catch (...) {
    return std::nullopt;
  }
}

void WipeSecret(void* data, size_t size) {
  if (data != nullptr && size > 0) ::SecureZeroMemory(data, size);
}

}  // namespace tidelnk::platform
