// A pseudo-terminal pair for tests: the test keeps the master side and hands the
// slave's path to the code under test (as TIDELNK_COM1, say), which opens it as
// its serial device.  The slave is not held open here, so closing the master
// hangs up whoever has the slave open.
//
//   tidelnk::test::PtyPair pty;
//   tidelnk::test::ScopedEnv com1("TIDELNK_COM1", pty.SlavePath());  // support/temp_folder.h
//   pty.WriteAll("\x05");                   // arrives at the port
//   auto bytes = pty.ReadFor(200, 8);       // what the port sent, up to 8 bytes
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace tidelnk::test {

class PtyPair {
 public:
  PtyPair() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
      ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
      return;
    }
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) != 0) {
      ADD_FAILURE() << "ptsname_r: " << std::strerror(errno);
      return;
    }
    slave_path_ = name;
  }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;
  ~PtyPair() { CloseMaster(); }

  int Master() const { return master_; }
  const std::string& SlavePath() const { return slave_path_; }

  // Hangs up the slave side.
  void CloseMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

  // Writes every byte (the master blocks while the slave's input is full).
  void WriteAll(const void* data, size_t size) const {
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
      const ssize_t n = ::write(master_, p, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ADD_FAILURE() << "write to pty master: " << std::strerror(errno);
        return;
      }
      p += n;
      size -= static_cast<size_t>(n);
    }
  }
  void WriteAll(std::string_view text) const { WriteAll(text.data(), text.size()); }
  void WriteAll(const std::vector<uint8_t>& bytes) const { WriteAll(bytes.data(), bytes.size()); }

  // What the slave side sent: reads until `want` bytes have come or `timeout_ms` passed.
  std::vector<uint8_t> ReadFor(int timeout_ms, size_t want) const {
    std::vector<uint8_t> got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (got.size() < want) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      if (left <= 0) break;
      pollfd p{master_, POLLIN, 0};
      const int rc = ::poll(&p, 1, static_cast<int>(left));
      if (rc < 0 && errno == EINTR) continue;
      if (rc <= 0 || (p.revents & POLLIN) == 0) break;
      uint8_t buf[4096];
      const ssize_t n = ::read(master_, buf, std::min(sizeof buf, want - got.size()));
      if (n <= 0) break;
      got.insert(got.end(), buf, buf + n);
    }
    return got;
  }

  // The slave's settings as the port left them (a pty master reports its slave's).
  termios SlaveSettings() const {
    termios attr{};
    if (::tcgetattr(master_, &attr) != 0) ADD_FAILURE() << "tcgetattr on pty master: " << std::strerror(errno);
    return attr;
  }

 private:
  int master_ = -1;
  std::string slave_path_;
};

}  // namespace tidelnk::test
