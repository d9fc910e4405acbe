// What reading the password of `password --file` asks of the system: memory for a secret,
// and the file (or standard input) read a byte at a time.  posix/ and win32/ each hold one
// implementation; password_file.cpp reads the first line with them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tidelnk::cli {

// Room for the password and what IRPASSWORD may write back; the organiser takes 8 characters.
inline constexpr size_t PasswordRoom = 64;

// PasswordRoom bytes of zeroed memory for a secret: locked (never swapped out), left out of
// core dumps where the system can, and wiped when freed.  Throws std::bad_alloc.
[[nodiscard]] char* SecretMemory();
void FreeSecretMemory(char* memory);

// The password file, or standard input for "-".
class PasswordInput {
 public:
  // Throws CommandFailure (local file) with a sentence that names `file` when it cannot be
  // opened or is no regular file.
  explicit PasswordInput(const std::string& file);
  ~PasswordInput();
  PasswordInput(const PasswordInput&) = delete;
  PasswordInput& operator=(const PasswordInput&) = delete;

  // The next byte: true with it in `byte`, false at the end or when reading failed
  // (Reason() then says why).
  bool Next(char& byte);
  // The system's reason why reading failed, or empty.
  [[nodiscard]] std::string Reason() const;

 private:
  intptr_t handle_ = -1;  // a descriptor, or a Windows HANDLE
  bool from_stdin_ = false;
  unsigned long error_ = 0;
};

}  // namespace tidelnk::cli
