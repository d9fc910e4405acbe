// The password's memory and file on Linux: libsodium's guarded memory (locked, left out of
// core dumps, wiped when freed), and a process that is not dumpable from the moment it may
// hold a password.
#include <fcntl.h>
#include <sodium.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "password_file.h"
#include "password_input.h"
#include "platform/retry.h"
#include "tool.h"

namespace tidelnk::cli {

void KeepSecretsOutOfDumps() { (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

char* SecretMemory() {
  if (::sodium_init() < 0) throw std::bad_alloc();
  auto* memory = static_cast<char*>(::sodium_malloc(PasswordRoom));
  if (memory == nullptr) throw std::bad_alloc();
  std::memset(memory, 0, PasswordRoom);
  return memory;
}

void FreeSecretMemory(char* memory) {
  if (memory != nullptr) ::sodium_free(memory);
}

PasswordInput::PasswordInput(const std::string& file) : from_stdin_(file == "-") {
  const int fd = from_stdin_ ? STDIN_FILENO : ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw CommandFailure(ExitLocalFile, "Cannot read " + file + ": " + std::strerror(errno) + ".");
  struct stat info {};
  if (!from_stdin_ && (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
    ::close(fd);
    throw CommandFailure(ExitLocalFile, file + " is not a regular file: give the path of a file.");
  }
  handle_ = fd;
}

PasswordInput::~PasswordInput() {
  if (!from_stdin_) ::close(static_cast<int>(handle_));
}

bool PasswordInput::Next(char& byte) {
  const ssize_t n = platform::RetryInterrupted([&] { return ::read(static_cast<int>(handle_), &byte, 1); });
  if (n < 0) error_ = static_cast<unsigned long>(errno);
  return n == 1;
}

std::string PasswordInput::Reason() const { return error_ == 0 ? std::string() : std::strerror(static_cast<int>(error_)); }

}  // namespace tidelnk::cli
