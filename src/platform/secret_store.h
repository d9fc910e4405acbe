// Protects short secrets (the remembered organiser password) for storage in
// the settings file: XChaCha20-Poly1305 (IETF) with a random nonce, under a
// random 32-byte per-user key kept in KeyDir() (file mode 0600, folder 0700,
// made on first use), with the value's purpose as associated data; the result
// is Base64 text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tidelnk::platform {

class SecretText;

// A key store that is there but may not be used: its folder or key file may be read or
// written by others, belongs to another user, or is no key.  A secret sealed under its key
// may open once that is mended, so it is neither opened nor to be given up.
struct KeyStoreRefusal {
  std::string what;    // "key file" or "key folder"; empty: no refusal
  std::string path;
  int error = 0;       // the system's errno, when it gave the reason
  std::string reason;  // else what is wrong, with the mend where there is one
};

// Base64 text of nonce and ciphertext, or nullopt when the key store cannot be used; when
// it is there but may not be used, `refusal` (if given) says why.
std::optional<std::string> SealSecret(std::string_view plaintext, std::string_view purpose,
                                      KeyStoreRefusal* refusal = nullptr);

// The plaintext, or nullopt when the text is not valid Base64, was tampered with, was
// sealed for another purpose or under another key, or the key store cannot be read.
// Never creates a key.
std::optional<std::string> OpenSecret(std::string_view sealed, std::string_view purpose);

// Opens `sealed` as OpenSecret does, straight into the secret memory of `out`: true when
// it opened into a text of at most out.capacity() characters without a NUL; otherwise
// `out` is left empty, and `refusal` (if given) says why when the key store is there but
// may not be used.
bool OpenSecretInto(std::string_view sealed, std::string_view purpose, SecretText& out,
                    KeyStoreRefusal* refusal = nullptr);

// The length of the text that `sealed` holds, read from its form alone (nothing is
// decrypted, nothing proves it opens); nullopt when it is no sealed text at all.
std::optional<size_t> SealedSecretLength(std::string_view sealed);

// The key store refuses to work (both functions give nullopt) when KeyDir() has no
// folder to give (no absolute one can be had) or is the settings folder, when its key
// file is not a regular file of exactly 32 bytes owned by the user with no group or other
// permissions, or when its folder is not the user's or is writable by group or others.
// A missing key folder or key file is no refusal: nothing sealed before opens then.

// Overwrites `size` bytes at `data` with zeros in a way the compiler cannot drop:
// for plaintext passwords and their copies once they are no longer needed.
void WipeSecret(void* data, size_t size);

}  // namespace tidelnk::platform
