#include "password_file.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "platform/retry.h"
#include "tool.h"

namespace tidelnk::cli {
namespace {

// Room for the password and what IRPASSWORD may write back; the organiser takes 8 characters.
constexpr size_t PasswordRoom = 64;
// A password file is read whole up to this size; a larger one is no password file.
constexpr size_t MaxPasswordFile = 4096;

[[noreturn]] void Refuse(int code, const std::string& sentence) { throw CommandFailure(code, sentence); }

// Memory for a secret: locked, left out of core dumps and wiped when freed.
char* SecretMemory(size_t size) {
  if (::sodium_init() < 0) throw std::bad_alloc();
  auto* memory = static_cast<char*>(::sodium_malloc(size));
  if (memory == nullptr) throw std::bad_alloc();
  std::memset(memory, 0, size);
  return memory;
}

}  // namespace

void KeepSecretsOutOfDumps() { (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

PasswordFile::PasswordFile(const std::string& file) {
  KeepSecretsOutOfDumps();
  try {
    password_ = SecretMemory(PasswordRoom);
    if (!file.empty()) ReadFirstLine(file);
  } catch (...) {
    if (password_ != nullptr) ::sodium_free(password_);
    throw;
  }
}

PasswordFile::~PasswordFile() { ::sodium_free(password_); }

void PasswordFile::ReadFirstLine(const std::string& file) {
  const bool from_stdin = file == "-";
  const int fd = from_stdin ? STDIN_FILENO : ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) Refuse(ExitLocalFile, "Cannot read " + file + ": " + std::strerror(errno) + ".");
  struct stat info {};
  if (!from_stdin && (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
    ::close(fd);
    Refuse(ExitLocalFile, file + " is not a regular file: give the path of a file.");
  }
  // Byte by byte up to the first line end: nothing behind the password is read from stdin,
  // and no copy of it is made outside the secret memory.
  size_t length = 0;
  bool too_long = false;
  int error = 0;
  for (size_t read_total = 0; read_total < MaxPasswordFile; ++read_total) {
    char byte;
    const ssize_t n = platform::RetryInterrupted([&] { return ::read(fd, &byte, 1); });
    if (n < 0) error = errno;
    if (n <= 0 || byte == '\n') break;
    if (length + 1 >= PasswordRoom) {
      too_long = true;
      continue;
    }
    password_[length++] = byte;
  }
  if (!from_stdin) ::close(fd);
  if (error != 0) Refuse(ExitLocalFile, "Cannot read " + file + ": " + std::strerror(error) + ".");
  if (length > 0 && password_[length - 1] == '\r') password_[--length] = '\0';
  if (too_long) Refuse(ExitUsage, "The password in " + file + " is too long.");
  if (length == 0) Refuse(ExitUsage, "The password in " + file + " is empty: write it on its first line.");
}

}  // namespace tidelnk::cli
