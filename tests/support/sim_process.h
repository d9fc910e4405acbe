// Runs tidelnk-sim as a child process for end-to-end tests: a temporary root
// folder, the pseudo-terminal it serves, and its control lines on stdin.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tidelnk::test {

class SimProcess {
 public:
  // Throws when the sim prints no device path, unless `require_device` is false: then
  // device() is empty (the sim refused to start) and Wait() gives its exit status.
  SimProcess(const std::string& sim_path, const std::filesystem::path& root, std::vector<std::string> extra_args,
             bool require_device = true) {
    std::filesystem::create_directories(root);
    int to_child[2];
    int from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> args = {sim_path, "--root", root.string()};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(to_child[0], 0);
      ::dup2(from_child[1], 1);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    control_ = to_child[1];
    replies_ = from_child[0];
    device_ = ReadLine();
    if (device_.empty() && require_device) throw std::runtime_error("tidelnk-sim printed no device path");
  }

  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  ~SimProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (control_ >= 0) ::close(control_);
    ::close(replies_);
  }

  const std::string& device() const { return device_; }

  // Sends one control line ("push NAME", "fault nak@1") and returns the sim's reply line.
  std::string Control(const std::string& line) {
    const std::string text = line + "\n";
    if (::write(control_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return "";
    return ReadLine();
  }

  // Ends the sim's stdin (its control lines).
  void CloseStdin() {
    if (control_ >= 0) ::close(control_);
    control_ = -1;
  }

  void Signal(int signal) const {
    if (pid_ > 0) ::kill(pid_, signal);
  }

  // Waits for the sim to stop by itself: its exit status, 128 + the signal that ended it,
  // or -1 when it is still running after `timeout_ms` (it is then killed).
  int Wait(int timeout_ms = 10000) {
    if (pid_ <= 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return -1;
  }

  // The next line the sim prints, without its newline; what came so far when the
  // sim closes its stdout or `timeout_ms` passes first.
  std::string ReadLine(int timeout_ms = 10000) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd pfd{replies_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return line;
      char c;
      if (::read(replies_, &c, 1) != 1) return line;
      if (c == '\n') return line;
      line.push_back(c);
    }
  }

 private:
  pid_t pid_ = -1;
  int control_ = -1;
  int replies_ = -1;
  std::string device_;
};

}  // namespace tidelnk::test
