// A headless X display for the GUI tests: Xvfb on a display number it picks
// itself, openbox to manage the windows (when installed: focus, Alt+F4), and
// the person at it through xdotool, with screenshots by xwd and ImageMagick.  Every wait is
// bounded; a tool that hangs is killed.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tidelnk::test {

// The path of `tool` on PATH, or empty.
inline std::string FindTool(const std::string& tool) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const std::filesystem::path candidate = std::filesystem::path(folder) / tool;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return {};
}

struct ToolResult {
  int status = -1;  // exit status; -1 when killed at its time limit or not started
  std::string out;
};

// Runs a tool with `args`, waits at most `timeout_ms` for it, and gives its status and
// stdout (stderr goes to the test's).
inline ToolResult RunTool(const std::vector<std::string>& args, int timeout_ms = 10000) {
  ToolResult result;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return result;
  std::vector<char*> argv;
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{out[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[4096];
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    result.out.append(buffer, static_cast<size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  for (;;) {
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return result;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return result;
}

class XSession {
 public:
  // Starts the display, or says in `why_not` what is missing (the test then skips).
  static std::unique_ptr<XSession> Start(std::string& why_not) {
    for (const char* tool : {"Xvfb", "xdotool", "xwd", "xwininfo"}) {
      if (FindTool(tool).empty()) {
        why_not = std::string(tool) + " is not installed (scripts/setup installs it)";
        return nullptr;
      }
    }
    auto session = std::unique_ptr<XSession>(new XSession);
    if (!session->StartServer(why_not)) return nullptr;
    session->StartWindowManager();
    return session;
  }

  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;
  ~XSession() {
    for (const pid_t pid : {wm_, server_}) {
      if (pid <= 0) continue;
      ::kill(pid, SIGTERM);
      Reap(pid, 3000);
    }
  }

  const std::string& display() const { return display_; }
  bool HasWindowManager() const { return wm_ > 0; }

  // The visible window whose title is exactly `title`, once it is there; empty after
  // `timeout_ms`.
  std::string FindWindow(const std::string& title, int timeout_ms = 10000) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    do {
      const ToolResult found = Xdotool({"search", "--onlyvisible", "--name", "^" + title + "$"}, 3000);
      if (found.status == 0 && !found.out.empty()) return found.out.substr(0, found.out.find('\n'));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < deadline);
    return {};
  }

  // True when no visible window has `title` any more, within `timeout_ms`.
  bool WindowGone(const std::string& title, int timeout_ms = 5000) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    do {
      const ToolResult found = Xdotool({"search", "--onlyvisible", "--name", "^" + title + "$"}, 3000);
      if (found.out.empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }

  // The window manager's frame around `window` (the window itself without one).
  std::string FrameOf(const std::string& window) const {
    std::string current = window;
    for (int depth = 0; depth < 8; ++depth) {
      const ToolResult tree = RunTool({"xwininfo", "-tree", "-id", current});
      const auto root = tree.out.find("Root window id: ");
      const auto parent = tree.out.find("Parent window id: ");
      if (root == std::string::npos || parent == std::string::npos) break;
      const std::string root_id = tree.out.substr(root + 16, tree.out.find(' ', root + 16) - root - 16);
      const std::string parent_id = tree.out.substr(parent + 18, tree.out.find(' ', parent + 18) - parent - 18);
      if (parent_id == root_id) return current;
      current = parent_id;
    }
    return window;
  }

  // Whether the window manager draws a frame of its own (a title bar and its boxes) around
  // `window`, by the frame's size against the window's.
  bool FramedByWindowManager(const std::string& window) const {
    const auto size = [this](const std::string& id) {
      const ToolResult info = RunTool({"xwininfo", "-id", id});
      std::pair<int, int> wh{0, 0};
      std::stringstream lines(info.out);
      for (std::string line; std::getline(lines, line);) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        if (line.find("Width") != std::string::npos) wh.first = std::atoi(line.c_str() + colon + 1);
        if (line.find("Height") != std::string::npos) wh.second = std::atoi(line.c_str() + colon + 1);
      }
      return wh;
    };
    const auto inner = size(window);
    const auto outer = size(FrameOf(window));
    return outer.first > inner.first || outer.second > inner.second;
  }

  bool Activate(const std::string& window) const {
    if (HasWindowManager() && Xdotool({"windowactivate", "--sync", window}, 5000).status == 0) return true;
    return Xdotool({"windowfocus", "--sync", window}, 5000).status == 0;
  }

  // A click at (x, y) of the screen (where a widget lies: GtkProbe::OnScreen).  (No --sync:
  // it waits for ever when the pointer is there already.)
  bool ClickAt(int x, int y) const {
    return Xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "1"}).status == 0;
  }

  // Presses the keys named, one after another ("Tab Tab Return").
  bool Key(const std::string& keys) const {
    std::vector<std::string> args = {"key", "--clearmodifiers"};
    std::stringstream names(keys);
    for (std::string name; names >> name;) args.push_back(name);
    return Xdotool(args).status == 0;
  }
  bool Type(const std::string& text) const { return Xdotool({"type", "--delay", "30", text}).status == 0; }

  // Saves the window with its frame as a PNG in `folder`, named `name`.png.
  bool Screenshot(const std::string& window, const std::filesystem::path& folder, const std::string& name) const {
    std::filesystem::create_directories(folder);
    const std::string xwd = (folder / (name + ".xwd")).string();
    const std::string png = (folder / (name + ".png")).string();
    if (RunTool({"xwd", "-silent", "-display", display_, "-id", FrameOf(window), "-out", xwd}).status != 0) return false;
    const std::string convert = ::access("/usr/bin/convert", X_OK) == 0 ? "/usr/bin/convert" : FindTool("convert");
    const bool converted = !convert.empty() && RunTool({convert, "xwd:" + xwd, png}).status == 0;
    if (converted) std::filesystem::remove(xwd);
    return converted;
  }

  ToolResult Xdotool(std::vector<std::string> args, int timeout_ms = 10000) const {
    args.insert(args.begin(), "xdotool");
    return RunTool(args, timeout_ms);
  }

 private:
  XSession() = default;

  // Tries display numbers of its own, from one that depends on the process: -displayfd's own
  // choice starts at :1, where a keymap that another user's server left in /tmp
  // (server-1.xkm, not ours to overwrite) makes Xvfb fail for every later user.
  bool StartServer(std::string& why_not) {
    const int first = 100 + static_cast<int>(::getpid() % 400) * 10;
    for (int display = first; display < first + 10; ++display) {
      if (StartServerOn(display)) return true;
    }
    why_not = "Xvfb did not start";
    return false;
  }

  bool StartServerOn(int display) {
    int number[2];
    if (::pipe2(number, O_CLOEXEC) != 0) return false;
    const std::string name = ":" + std::to_string(display);
    server_ = ::fork();
    if (server_ == 0) {
      // Xvfb writes the display's number to the descriptor named once it is ready.
      ::dup2(number[1], 3);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 2);
      ::execlp("Xvfb", "Xvfb", name.c_str(), "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp",
               "-noreset", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(number[1]);
    std::string digits;
    pollfd p{number[0], POLLIN, 0};
    while (::poll(&p, 1, 10000) > 0) {
      char c;
      if (::read(number[0], &c, 1) != 1 || c == '\n') break;
      digits += c;
    }
    ::close(number[0]);
    if (digits.empty()) {
      // Taken or refused: this server is gone (or is ended), the next number is tried.
      Reap(server_, 2000);
      server_ = -1;
      return false;
    }
    display_ = ":" + digits;
    ::setenv("DISPLAY", display_.c_str(), 1);
    return true;
  }

  void StartWindowManager() {
    if (FindTool("openbox").empty()) return;
    wm_ = ::fork();
    if (wm_ == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // It is up once it has claimed the screen (the EWMH check window).
    for (int i = 0; i < 50; ++i) {
      if (RunTool({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, 2000).out.find("window id") != std::string::npos) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  static void Reap(pid_t pid, int timeout_ms) {
    for (int waited = 0; waited < timeout_ms; waited += 10) {
      if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }

  std::string display_;
  pid_t server_ = -1;
  pid_t wm_ = -1;
};

}  // namespace tidelnk::test
