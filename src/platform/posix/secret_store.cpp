#include "platform/secret_store.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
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

// The mode bits of `mode` as chmod takes them: "0644".
std::string ModeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

enum class KeyState { Loaded, Missing, Unusable };

// A key store that is there but may not be used: described in `refusal` (when given).
KeyState Refuse(KeyStoreRefusal* refusal, const char* what, const std::filesystem::path& path, int error,
                std::string reason = {}) {
  if (refusal != nullptr) *refusal = {what, path.string(), error, std::move(reason)};
  return KeyState::Unusable;
}

// The folder must be ours and closed to writers other than us, or someone else could
// put their own key in place.
KeyState CheckFolder(const std::filesystem::path& dir, KeyStoreRefusal* refusal) {
  constexpr const char* What = "key folder";
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    return errno == ENOENT ? KeyState::Missing : Refuse(refusal, What, dir, errno);
  }
  if (!S_ISDIR(st.st_mode)) return Refuse(refusal, What, dir, 0, "it is not a folder");
  if (st.st_uid != ::geteuid()) return Refuse(refusal, What, dir, 0, "it belongs to another user");
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return Refuse(refusal, What, dir, 0,
                  "others may write to it (mode " + ModeText(st.st_mode) + "); chmod 700 " + dir.string() +
                      " makes it private");
  }
  return KeyState::Loaded;
}

KeyState LoadKey(const std::filesystem::path& file, Key& key, KeyStoreRefusal* refusal) {
  constexpr const char* What = "key file";
  const int fd =
      RetryInterrupted([&] { return ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); });
  if (fd < 0) {
    if (errno == ENOENT) return KeyState::Missing;
    if (errno == ELOOP) return Refuse(refusal, What, file, 0, "it is a symbolic link, not the key itself");
    return Refuse(refusal, What, file, errno);
  }
  struct stat st {};
  KeyState state = KeyState::Loaded;
  if (::fstat(fd, &st) != 0) {
    state = Refuse(refusal, What, file, errno);
  } else if (!S_ISREG(st.st_mode)) {
    state = Refuse(refusal, What, file, 0, "it is not a regular file");
  } else if (st.st_uid != ::geteuid()) {
    state = Refuse(refusal, What, file, 0, "it belongs to another user");
  } else if ((st.st_mode & 077) != 0) {
    // Others may read it (or put their own key in its place): it is no secret any more.
    state = Refuse(refusal, What, file, 0,
                   "it is not private (mode " + ModeText(st.st_mode) + "); chmod 600 " + file.string() +
                       " makes it private");
  } else if (st.st_size != static_cast<off_t>(KeySize) || ReadToEnd(fd, key.bytes, sizeof key.bytes) != KeySize) {
    // A file that has grown since fstat is refused too: ReadToEnd looks for a byte beyond the key.
    state = Refuse(refusal, What, file, 0, "it is no key (a key is a file of " + std::to_string(KeySize) + " bytes)");
  }
  ::close(fd);
  if (state != KeyState::Loaded) ::sodium_memzero(key.bytes, sizeof key.bytes);
  return state;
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
KeyState GetKey(bool create, Key& key, KeyStoreRefusal* refusal) {
  // No absolute key folder to be had: no key, rather than one in the current folder.
  const std::optional<std::filesystem::path> dir = KeyDir();
  if (!dir) return KeyState::Unusable;
  if (const std::optional<std::filesystem::path> config = ConfigDir(); config && SameFolder(*dir, *config)) {
    return KeyState::Unusable;
  }
  if (create && !MakePrivateFolders(*dir)) return KeyState::Unusable;
  if (const KeyState folder = CheckFolder(*dir, refusal); folder != KeyState::Loaded) return folder;
  const std::filesystem::path file = *dir / KeyFileName;
  const KeyState state = LoadKey(file, key, refusal);
  if (state != KeyState::Missing || !create) return state;
  if (!CreateKey(file)) return KeyState::Unusable;
  return LoadKey(file, key, refusal);
}

}  // namespace

std::optional<std::string> SealSecret(std::string_view plaintext, std::string_view purpose,
                                      KeyStoreRefusal* refusal) {
  try {
    if (!SodiumReady()) return std::nullopt;
    Key key;
    if (GetKey(true, key, refusal) != KeyState::Loaded) return std::nullopt;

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
bool Decrypt(const std::vector<unsigned char>& binary, std::string_view purpose, unsigned char* plaintext,
             KeyStoreRefusal* refusal = nullptr) {
  Key key;
  if (GetKey(false, key, refusal) != KeyState::Loaded) return false;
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

bool OpenSecretInto(std::string_view sealed, std::string_view purpose, SecretText& out, KeyStoreRefusal* refusal) {
  out.Clear();
  try {
    std::vector<unsigned char> binary;
    if (!SodiumReady() || !DecodeSealed(sealed, binary)) return false;
    const size_t size = binary.size() - NonceSize - TagSize;
    if (size > out.capacity()) return false;
    auto* plaintext = reinterpret_cast<unsigned char*>(out.data());
    const bool opened = Decrypt(binary, purpose, plaintext, refusal) && std::memchr(plaintext, 0, size) == nullptr;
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
