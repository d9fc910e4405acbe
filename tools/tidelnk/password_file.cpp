#include "password_file.h"

#include "password_input.h"
#include "tool.h"

namespace tidelnk::cli {
namespace {

// A password file is read whole up to this size; a larger one is no password file.
constexpr size_t MaxPasswordFile = 4096;

[[noreturn]] void Refuse(int code, const std::string& sentence) { throw CommandFailure(code, sentence); }

}  // namespace

PasswordFile::PasswordFile(const std::string& file) {
  KeepSecretsOutOfDumps();
  try {
    password_ = SecretMemory();
    if (!file.empty()) ReadFirstLine(file);
  } catch (...) {
    FreeSecretMemory(password_);
    throw;
  }
}

PasswordFile::~PasswordFile() { FreeSecretMemory(password_); }

void PasswordFile::ReadFirstLine(const std::string& file) {
  // Byte by byte up to the first line end: nothing behind the password is read from stdin,
  // and no copy of it is made outside the secret memory.
  size_t length = 0;
  bool too_long = false;
  std::string reason;
  {
    PasswordInput input(file);
    char byte = 0;
    for (size_t read_total = 0; read_total < MaxPasswordFile && input.Next(byte) && byte != '\n'; ++read_total) {
      if (length + 1 >= PasswordRoom) {
        too_long = true;
        continue;
      }
      password_[length++] = byte;
    }
    reason = input.Reason();
  }
  if (!reason.empty()) Refuse(ExitLocalFile, "Cannot read " + file + ": " + reason + ".");
  if (length > 0 && password_[length - 1] == '\r') password_[--length] = '\0';
  if (too_long) Refuse(ExitUsage, "The password in " + file + " is too long.");
  if (length == 0) Refuse(ExitUsage, "The password in " + file + " is empty: write it on its first line.");
}

}  // namespace tidelnk::cli
