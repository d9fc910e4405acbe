/*
 * Wraps the system calls for the environment, paths, the working folder and the standard
 * descriptors. AbsolutePath and PathExists turn a file-system error into a plain result, the given
 * path or false, while CurrentFolder throws. CurrentFolder moves the whole process into a folder
 * for as long as the object lives.
 */
#include "host_system.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "tool.h"

namespace tidelnk::cli {

void SetEnvironment(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

bool IsTerminal(int stream) { return ::isatty(stream) == 1; }

std::string AbsolutePath(const std::string& path) {
  std::error_code error;
  const auto absolute = std::filesystem::absolute(path, error);
  return error ? path : absolute.string();
}

std::string DeviceAsGiven(const std::string& given) { return AbsolutePath(given); }

bool DeviceIsPresent(const std::string& device) { return PathExists(device); }

std::string InFolder(const std::string& folder, const std::string& name) {
  return (std::filesystem::path(folder) / name).string();
}

std::string FileNameOf(const std::string& path) { return std::filesystem::path(path).filename().string(); }

bool PathExists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

std::string SystemNameProblem(std::string_view) { return {}; }

struct CurrentFolder::Previous {
  int fd;
};

CurrentFolder::CurrentFolder(const std::string& folder)
    : previous_(std::make_unique<Previous>(Previous{::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)})) {
  if (previous_->fd < 0 || ::chdir(folder.c_str()) != 0) {
    // No destructor runs for a constructor that throws, so the descriptor is closed here, after
    // errno is saved from being overwritten by close.
    const int error = errno;
    if (previous_->fd >= 0) ::close(previous_->fd);
    throw CommandFailure(ExitLocalFile, "Cannot work in " + folder + ": " + std::strerror(error) + ".");
  }
}

CurrentFolder::~CurrentFolder() {
  (void)!::fchdir(previous_->fd);
  ::close(previous_->fd);
}

// A file opened later could otherwise get number 2 and take in the error messages. open gives the
// lowest free number: with only 2 closed, held is 2 and stays open.
void HoldStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    const int held = ::open("/", O_RDONLY | O_DIRECTORY);
    if (held >= 0 && held != fd) {
      (void)::dup2(held, fd);
      ::close(held);
    }
  }
}

}  // namespace tidelnk::cli
