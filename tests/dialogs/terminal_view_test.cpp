// The terminal view as a person at a shell meets it: a program on a pseudo-
// terminal of its own (its controlling terminal), typed at through the
// master side.  The password prompt is masked and the terminal echoes again
// afterwards; a transfer shows its progress line, and Ctrl-C cancels it with
// CAN on the wire and the port released.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/comm.h"
#include "support/sim_process.h"
#include "support/temp_folder.h"

namespace tidelnk::test {
namespace {

// The driver on a new pseudo-terminal that is its controlling terminal, stdin, stdout and
// stderr alike; no display, so the terminal view is the one chosen.
class AtTerminal {
 public:
  explicit AtTerminal(std::vector<std::string> args, std::vector<std::string> env = {}) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) throw std::runtime_error("no pty");
    const std::string slave = ::ptsname(master_);
    args.insert(args.begin(), TIDELNK_TERMINAL_DRIVER);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      const int tty = ::open(slave.c_str(), O_RDWR);
      ::ioctl(tty, TIOCSCTTY, 0);
      for (int fd = 0; fd < 3; ++fd) ::dup2(tty, fd);
      ::unsetenv("DISPLAY");
      ::unsetenv("WAYLAND_DISPLAY");
      ::unsetenv("TIDELNK_UI");
#ifdef TIDELNK_GTK_LEAKS
      // A GUI toolkit loaded and left (no display) keeps its caches to the end.
      ::setenv("LSAN_OPTIONS", "suppressions=" TIDELNK_GTK_LEAKS, 1);
#endif
      for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
  }
  AtTerminal(const AtTerminal&) = delete;
  AtTerminal& operator=(const AtTerminal&) = delete;
  ~AtTerminal() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(master_);
  }

  void Type(const std::string& keys) const { ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); }

  // Reads the screen until `text` has come (true), or for at most `timeout_ms`.
  bool WaitFor(const std::string& text, int timeout_ms = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (screen_.find(text, looked_) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{master_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buffer[1024];
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) return false;
      screen_.append(buffer, static_cast<size_t>(n));
    }
    looked_ = screen_.find(text, looked_) + text.size();
    return true;
  }
  const std::string& screen() const { return screen_; }

  // The driver's exit status, once it has ended by itself within `timeout_ms`.
  int Exit(int timeout_ms = 10000) {
    for (int waited = 0; waited < timeout_ms; waited += 10) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  std::string screen_;
  size_t looked_ = 0;
};

TEST(TerminalView, IsTheViewAtATerminalWhenWindowsCannotBeHad) {
  const struct {
    const char* why;
    std::vector<std::string> env;
  } machines[] = {
      {"no display", {}},
      {"a display but no GUI plugin", {"DISPLAY=:4321", "TIDELNK_GUI_PLUGIN=/nonexistent/libtidelnk-gtk.so"}},
#ifdef TIDELNK_GUI_PLUGIN_PATH
      {"a GUI plugin but no display to reach", {"DISPLAY=:4321", "TIDELNK_GUI_PLUGIN=" TIDELNK_GUI_PLUGIN_PATH}},
#endif
  };
  for (const auto& machine : machines) {
    SCOPED_TRACE(machine.why);
    AtTerminal terminal({"password"}, machine.env);
    EXPECT_TRUE(terminal.WaitFor("Enter password: ")) << terminal.screen();
    terminal.Type("\x1b");
    EXPECT_TRUE(terminal.WaitFor("result 2 ")) << "Esc cancels: " << terminal.screen();
    EXPECT_EQ(terminal.Exit(), 0);
  }
}

TEST(TerminalView, ThePasswordPromptIsMaskedAndAsksWhetherToRemember) {
  AtTerminal terminal({"password"});
  ASSERT_TRUE(terminal.WaitFor("Your Organizer is Locked"));
  ASSERT_TRUE(terminal.WaitFor("Enter password: "));
  terminal.Type("hunter2x9");
  ASSERT_TRUE(terminal.WaitFor("*********"));
  terminal.Type("\r");
  ASSERT_TRUE(terminal.WaitFor("Remember Password? [y/N] "));
  terminal.Type("y");
  EXPECT_TRUE(terminal.WaitFor("result 1 text=hunter2x remember=1 echo=1")) << terminal.screen();
  EXPECT_EQ(terminal.screen().find("hunter2x9"), std::string::npos) << "the password never shows";
  EXPECT_EQ(terminal.Exit(), 0);
}

TEST(TerminalView, EachShowingOfThePasswordPromptStartsEmpty) {
  // A refused try shows the prompt again: what is typed then is the whole new password.
  AtTerminal terminal({"password", "2"});
  ASSERT_TRUE(terminal.WaitFor("Enter password: "));
  terminal.Type("wrong\r\r");
  ASSERT_TRUE(terminal.WaitFor("result 1 text=wrong ")) << terminal.screen();
  ASSERT_TRUE(terminal.WaitFor("Enter password: ")) << terminal.screen();
  terminal.Type("right\r\r");
  EXPECT_TRUE(terminal.WaitFor("result 1 text=right remember=0")) << terminal.screen();
  EXPECT_EQ(terminal.Exit(), 0);
}

TEST(TerminalView, CtrlCAtThePasswordPromptCancelsAndTheTerminalEchoesAgain) {
  AtTerminal terminal({"password"});
  ASSERT_TRUE(terminal.WaitFor("Enter password: "));
  terminal.Type("abc");
  ASSERT_TRUE(terminal.WaitFor("***"));
  terminal.Type("\x03");
  EXPECT_TRUE(terminal.WaitFor("result 2 text= remember=0 echo=1")) << terminal.screen();
  EXPECT_EQ(terminal.Exit(), 0);
}

TEST(TerminalView, ATransferShowsItsProgressLineAndCtrlCCancelsItAndReleasesThePort) {
  TempFolder dir("tidelnk-tty-");
  const auto root = dir.path() / "organiser";
  std::filesystem::create_directories(root);
  std::string big(24 * 1024, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 13 + i / 512) & 0xFF);
  std::ofstream(root / "BIG.BIN", std::ios::binary) << big;
  const auto trace = dir.path() / "sim.trace";
  SimProcess sim(TIDELNK_SIM_PATH, root, {"--trace", trace.string()});
  const std::string com1 = "TIDELNK_COM1=" + sim.device();
  const std::string config = "TIDELNK_CONFIG_DIR=" + (dir.path() / "config").string();
  const std::string keys = "TIDELNK_KEY_DIR=" + (dir.path() / "keys").string();
  AtTerminal terminal({"get", (dir.path() / "got.bin").string()}, {com1, config, keys});
  ASSERT_TRUE(terminal.WaitFor("open 1"));
  ASSERT_TRUE(terminal.WaitFor("Waiting ...")) << "the progress line from the start";
  ASSERT_EQ(sim.Control("push BIG.BIN").rfind("ok", 0), 0u);
  ASSERT_TRUE(terminal.WaitFor(" bytes")) << terminal.screen();
  EXPECT_NE(terminal.screen().find("\rWaiting ...  # "), std::string::npos) << "redrawn in place: " << terminal.screen();
  {
    ScopedEnv device("TIDELNK_COM1", sim.device());
    EXPECT_LT(platform::OpenComm("COM1", 1024, 1024), 0) << "the port is in use during the transfer";
  }

  terminal.Type("\x03");
  ASSERT_TRUE(terminal.WaitFor("closed")) << terminal.screen();
  EXPECT_NE(terminal.screen().find("result 0 cancels 1 closed"), std::string::npos) << terminal.screen();
  {
    ScopedEnv device("TIDELNK_COM1", sim.device());
    const int16_t id = platform::OpenComm("COM1", 1024, 1024);
    EXPECT_GE(id, 0) << "the port is free again";
    if (id >= 0) platform::CloseComm(id);
  }
  terminal.Type("exit\n");
  EXPECT_EQ(terminal.Exit(), 0);
  // The organiser saw the CAN.
  std::ifstream in(trace);
  const std::string lines{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_NE(lines.find("ctl CAN"), std::string::npos) << lines.substr(lines.size() > 2000 ? lines.size() - 2000 : 0);
}

}  // namespace
}  // namespace tidelnk::test
