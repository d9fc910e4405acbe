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

namespace tidelnk::platform {
namespace {

constexpr const char* kKeyFileName = "secret.key";
constexpr size_t kKeySize = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr size_t kNonceSize = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr size_t kTagSize = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr int kBase64 = sodium_base64_VARIANT_ORIGINAL;

bool SodiumReady() {
  static const bool ready = ::sodium_init() >= 0;  // thread-safe once, and sodium_init is idempotent
  return ready;
}

// The key while it is in use; wiped when it goes.
struct Key {
  unsigned char bytes[kKeySize] = {};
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
  int fd;
  do {
    fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno == ENOENT ? LoadResult::Missing : LoadResult::Refused;
  LoadResult result = LoadResult::Refused;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0 &&
      st.st_size == static_cast<off_t>(kKeySize)) {
    size_t have = 0;
    for (;;) {
      // Ask for one byte more than a key: a file that grew since fstat is refused too.
      unsigned char extra;
      void* into = have < kKeySize ? static_cast<void*>(key.bytes + have) : &extra;
      const size_t want = have < kKeySize ? kKeySize - have : 1;
      const ssize_t n = ::read(fd, into, want);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n == 0 && have == kKeySize) result = LoadResult::Loaded;
        break;
      }
      have += static_cast<size_t>(n);
      if (have > kKeySize) break;
    }
  }
  ::close(fd);
  if (result != LoadResult::Loaded) ::sodium_memzero(key.bytes, sizeof key.bytes);
  return result;
}

// Makes a new random key file.  The key is written in full to a temporary file first
// and then linked under its name, which fails if the name exists: of two processes
// racing here one wins, and both then load the winner's key.  False only when no key
// file could be made; a lost race is not a failure.
bool CreateKey(const std::filesystem::path& dir, const std::filesystem::path& file) {
  Key fresh;
  ::randombytes_buf(fresh.bytes, sizeof fresh.bytes);
  std::string temp_name = (dir / ("." + std::string(kKeyFileName) + ".XXXXXX")).string();
  const int fd = ::mkostemp(temp_name.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, 0600) == 0 && WriteAll(fd, fresh.bytes, sizeof fresh.bytes);
  if (ok) {
    int rc;
    do {
      rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    ok = rc == 0;
  }
  ok = ::close(fd) == 0 && ok;
  if (ok && ::link(temp_name.c_str(), file.c_str()) != 0) ok = errno == EEXIST;
  ::unlink(temp_name.c_str());
  if (ok) SyncFolder(dir);
  return ok;
}

// The key from the key store; with `create`, a new one is made when there is none.
bool GetKey(bool create, Key& key) {
  const std::filesystem::path dir = KeyDir();
  if (dir.empty() || SameFolder(dir, ConfigDir())) return false;
  if (create && !MakePrivateFolders(dir)) return false;
  if (!FolderIsPrivate(dir)) return false;
  const std::filesystem::path file = dir / kKeyFileName;
  switch (LoadKey(file, key)) {
    case LoadResult::Loaded:
      return true;
    case LoadResult::Refused:
      return false;
    case LoadResult::Missing:
      break;
  }
  if (!create || !CreateKey(dir, file)) return false;
  return LoadKey(file, key) == LoadResult::Loaded;
}

}  // namespace

std::optional<std::string> SealSecret(std::string_view plaintext, std::string_view purpose) {
  try {
    if (!SodiumReady()) return std::nullopt;
    Key key;
    if (!GetKey(true, key)) return std::nullopt;

    std::vector<unsigned char> sealed(kNonceSize + plaintext.size() + kTagSize);
    ::randombytes_buf(sealed.data(), kNonceSize);
    unsigned long long cipher_size = 0;
    if (::crypto_aead_xchacha20poly1305_ietf_encrypt(
            sealed.data() + kNonceSize, &cipher_size, reinterpret_cast<const unsigned char*>(plaintext.data()),
            plaintext.size(), reinterpret_cast<const unsigned char*>(purpose.data()), purpose.size(), nullptr,
            sealed.data(), key.bytes) != 0) {
      return std::nullopt;
    }
    std::string text(sodium_base64_ENCODED_LEN(sealed.size(), kBase64), '\0');
    ::sodium_bin2base64(text.data(), text.size(), sealed.data(), kNonceSize + cipher_size, kBase64);
    text.resize(std::strlen(text.c_str()));
    return text;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::string> OpenSecret(std::string_view sealed, std::string_view purpose) {
  try {
    if (!SodiumReady()) return std::nullopt;
    std::vector<unsigned char> binary(sealed.size() / 4 * 3 + 3);
    size_t binary_size = 0;
    const char* end = nullptr;
    if (::sodium_base642bin(binary.data(), binary.size(), sealed.data(), sealed.size(), nullptr, &binary_size, &end,
                            kBase64) != 0 ||
        end != sealed.data() + sealed.size() || binary_size < kNonceSize + kTagSize) {
      return std::nullopt;
    }
    Key key;
    if (!GetKey(false, key)) return std::nullopt;

    // Decrypted straight into the object that is returned, so no copy of the plaintext
    // is left behind in a moved-from string.
    std::optional<std::string> plaintext(std::in_place, binary_size - kNonceSize - kTagSize, '\0');
    unsigned long long plain_size = 0;
    if (::crypto_aead_xchacha20poly1305_ietf_decrypt(
            reinterpret_cast<unsigned char*>(plaintext->data()), &plain_size, nullptr, binary.data() + kNonceSize,
            binary_size - kNonceSize, reinterpret_cast<const unsigned char*>(purpose.data()), purpose.size(),
            binary.data(), key.bytes) != 0) {
      ::sodium_memzero(plaintext->data(), plaintext->size());
      plaintext.reset();
    }
    return plaintext;
  } catch (...) {
    return std::nullopt;
  }
}

void WipeSecret(void* data, size_t size) {
  if (data != nullptr && size > 0) ::sodium_memzero(data, size);
}

}  // namespace tidelnk::platform
