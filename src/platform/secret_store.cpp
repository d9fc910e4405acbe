#include "platform/secret_store.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/durable_io.h"
#include "platform/paths.h"
#include "platform/retry.h"
#include "platform/secret_text.h"

namespace tidelnk::platform {
namespace {

constexpr const char* KeyFileName = "secret.key";
constexpr size_t KeySize = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr size_t NonceSize = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr size_t TagSize = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr int Base64Variant = sodium_base64_VARIANT_ORIGINAL;

bool SodiumReady() {
  static const bool ready = ::sodium_init() >= 0;  // thread-safe once, and sodium_init is idempotent
  return ready;
}

// The key while it is in use; wiped when it goes.
struct Key {
  unsigned char bytes[KeySize] = {};
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() { ::sodium_memzero(bytes, sizeof bytes); }
};

// True when the two folders are one: the same path after resolving links, or the same
// inode when both exist (a bind mount or hard-linked path).
bool SameFolder(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ec_a, ec_b;
  const auto canonical_a = std::filesystem::weakly_canonical(std::filesystem::absolute(a, ec_a), ec_a);
  const auto canonical_b = std::filesystem::weakly_canonical(std::filesystem::absolute(b, ec_b), ec_b);
  if (!ec_a && !ec_b && canonical_a == canonical_b) return true;
  if (ec_a || ec_b) return true;  // cannot tell them apart: assume the worst
  struct stat st_a {}, st_b {};
  return ::stat(a.c_str(), &st_a) == 0 && ::stat(b.c_str(), &st_b) == 0 && st_a.st_dev == st_b.st_dev &&
         st_a.st_ino == st_b.st_ino;
}

// The folder must be ours and closed to writers other than us, or someone else could
// put their own key in place.
bool FolderIsPrivate(const std::filesystem::path& dir) {
  struct stat st {};
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

enum class LoadResult { Loaded, Missing, Refused };

LoadResult LoadKey(const std::filesystem::path& file, Key& key) {
  const int fd =
      RetryInterrupted([&] { return ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); });
  if (fd < 0) return errno == ENOENT ? LoadResult::Missing : LoadResult::Refused;
  struct stat st {};
  // A file that has grown since fstat is refused too: ReadToEnd looks for a byte beyond the key.
  const bool loaded = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                      (st.st_mode & 077) == 0 && st.st_size == static_cast<off_t>(KeySize) &&
                      ReadToEnd(fd, key.bytes, sizeof key.bytes) == KeySize;
  ::close(fd);
  if (!loaded) ::sodium_memzero(key.bytes, sizeof key.bytes);
  return loaded ? LoadResult::Loaded : LoadResult::Refused;
}

// Makes a new random key file.  The key is written in full to a temporary file first
// and then linked under its name, which fails if the name exists: of two processes
// racing here one wins, and both then load the winner's key.  False only when no key
// file could be made; a lost race is not a failure.
bool CreateKey(const std::filesystem::path& file) {
  Key fresh;
  ::randombytes_buf(fresh.bytes, sizeof fresh.bytes);
  return WriteFileDurably(file, fresh.bytes, sizeof fresh.bytes, 0600, Placement::CreateOnly) || errno == EEXIST;
}

// The key from the key store; with `create`, a new one is made when there is none.
bool GetKey(bool create, Key& key) {
  // No absolute key folder to be had: no key, rather than one in the current folder.
  const std::optional<std::filesystem::path> dir = KeyDir();
  if (!dir) return false;
  if (const std::optional<std::filesystem::path> config = ConfigDir(); config && SameFolder(*dir, *config)) {
    return false;
  }
  if (create && !MakePrivateFolders(*dir)) return false;
  if (!FolderIsPrivate(*dir)) return false;
  const std::filesystem::path file = *dir / KeyFileName;
  switch (LoadKey(file, key)) {
    case LoadResult::Loaded:
      return true;
    case LoadResult::Refused:
      return false;
    case LoadResult::Missing:
      break;
  }
  if (!create || !CreateKey(file)) return false;
  return LoadKey(file, key) == LoadResult::Loaded;
}

}  // namespace

std::optional<std::string> SealSecret(std::string_view plaintext, std::string_view purpose) {
  try {
    if (!SodiumReady()) return std::nullopt;
    Key key;
    if (!GetKey(true, key)) return std::nullopt;

    std::vector<unsigned char> sealed(NonceSize + plaintext.size() + TagSize);
    ::randombytes_buf(sealed.data(), NonceSize);
    unsigned long long cipher_size = 0;
    if (::crypto_aead_xchacha20poly1305_ietf_encrypt(
            sealed.data() + NonceSize, &cipher_size, reinterpret_cast<const unsigned char*>(plaintext.data()),
            plaintext.size(), reinterpret_cast<const unsigned char*>(purpose.data()), purpose.size(), nullptr,
            sealed.data(), key.bytes) != 0) {
      return std::nullopt;
    }
    std::string text(sodium_base64_ENCODED_LEN(sealed.size(), Base64Variant), '\0');
    ::sodium_bin2base64(text.data(), text.size(), sealed.data(), NonceSize + cipher_size, Base64Variant);
    text.resize(std::strlen(text.c_str()));
    return text;
  } catch (...) {
    return std::nullopt;
  }
}

namespace {

// The nonce and ciphertext that `sealed` spells in Base64, or false when it spells none.
bool DecodeSealed(std::string_view sealed, std::vector<unsigned char>& binary) {
  binary.resize(sealed.size() / 4 * 3 + 3);
  size_t binary_size = 0;
  const char* end = nullptr;
  if (::sodium_base642bin(binary.data(), binary.size(), sealed.data(), sealed.size(), nullptr, &binary_size, &end,
                          Base64Variant) != 0 ||
      end != sealed.data() + sealed.size() || binary_size < NonceSize + TagSize) {
    return false;
  }
  binary.resize(binary_size);
  return true;
}

// Decrypts the decoded `binary` into `plaintext`, which has room for its plaintext's whole
// length.  Never creates a key.
bool Decrypt(const std::vector<unsigned char>& binary, std::string_view purpose, unsigned char* plaintext) {
  Key key;
  if (!GetKey(false, key)) return false;
  unsigned long long plain_size = 0;
  return ::crypto_aead_xchacha20poly1305_ietf_decrypt(plaintext, &plain_size, nullptr, binary.data() + NonceSize,
                                                       binary.size() - NonceSize,
                                                       reinterpret_cast<const unsigned char*>(purpose.data()),
                                                       purpose.size(), binary.data(), key.bytes) == 0;
}

}  // namespace

std::optional<std::string> OpenSecret(std::string_view sealed, std::string_view purpose) {
  try {
    std::vector<unsigned char> binary;
    if (!SodiumReady() || !DecodeSealed(sealed, binary)) return std::nullopt;
    // Decrypted straight into the object that is returned, so no copy of the plaintext
    // is left behind in a moved-from string.
    std::optional<std::string> plaintext(std::in_place, binary.size() - NonceSize - TagSize, '\0');
    if (!Decrypt(binary, purpose, reinterpret_cast<unsigned char*>(plaintext->data()))) {
      ::sodium_memzero(plaintext->data(), plaintext->size());
      plaintext.reset();
    }
    return plaintext;
  } catch (...) {
    return std::nullopt;
  }
}

bool OpenSecretInto(std::string_view sealed, std::string_view purpose, SecretText& out) {
  out.Clear();
  try {
    std::vector<unsigned char> binary;
    if (!SodiumReady() || !DecodeSealed(sealed, binary)) return false;
    const size_t size = binary.size() - NonceSize - TagSize;
    if (size > out.capacity()) return false;
    auto* plaintext = reinterpret_cast<unsigned char*>(out.data());
    const bool opened = Decrypt(binary, purpose, plaintext) && std::memchr(plaintext, 0, size) == nullptr;
    if (!opened) out.Clear();
    return opened;
  } catch (...) {
    out.Clear();
    return false;
  }
}

std::optional<size_t> SealedSecretLength(std::string_view sealed) {
  try {
    std::vector<unsigned char> binary;
    if (!SodiumReady() || !DecodeSealed(sealed, binary)) return std::nullopt;
    return binary.size() - NonceSize - TagSize;
  } catch (...) {
    return std::nullopt;
  }
}

void WipeSecret(void* data, size_t size) {
  if (data != nullptr && size > 0) ::sodium_memzero(data, size);
}

}  // namespace tidelnk::platform
