// The terminal view as a person at a shell meets it: a program on a pseudo-
// terminal of its own (its controlling terminal), typed at through the
// master side.  The password prompt is masked and the terminal echoes again
// afterwards; a transfer shows its progress line, and Ctrl-C cancels it with
// CAN on the wire and the port released; a backup names each file with its
// total and time left, leaving one line for each file and none for its
// internal exchanges, also into a file, and a cancelled one says how far it
// got.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/comm.h"
#include "tidelnk/tidelnk_ext.h"
#include "support/file_image.h"
#include "support/sim_process.h"
#include "support/temp_folder.h"
#include "support/text_pattern.h"

namespace tidelnk::test {
namespace {

// A driver (the terminal driver unless another is named) on a new pseudo-terminal that is
// its controlling terminal, stdin, stdout and stderr alike (or stderr into `error_file`); no
// display, so the terminal view is the one chosen.
class AtTerminal {
 public:
  // Forks and starts the driver. `args` is taken by value because the argument pointers lead into
  // its strings, and `env` holds NAME=value strings.
  explicit AtTerminal(std::vector<std::string> args, std::vector<std::string> env = {},
                      const std::string& error_file = {}, const char* driver = TIDELNK_TERMINAL_DRIVER) {
    // O_NOCTTY keeps this terminal from becoming the test's own controlling terminal, and
    // O_CLOEXEC keeps the driver from inheriting the master side.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) throw std::runtime_error("no pty");
    const std::string slave = ::ptsname(master_);
    args.insert(args.begin(), driver);
    // The pointers lead into the strings of `args`, so the program name is inserted before this
    // loop and `args` stays untouched until the exec.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      // The setsid must come first: only a session leader without a controlling terminal can take
      // one, and Ctrl-C can raise a signal only through the controlling terminal.
      const int tty = ::open(slave.c_str(), O_RDWR);
      ::ioctl(tty, TIOCSCTTY, 0);
      for (int fd = 0; fd < 3; ++fd) ::dup2(tty, fd);
      // Done after the loop, so that it replaces stderr alone while stdin and stdout stay on the
      // terminal.
      if (!error_file.empty()) ::dup2(::open(error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
      ::unsetenv("DISPLAY");
      ::unsetenv("WAYLAND_DISPLAY");
      ::unsetenv("TIDELNK_UI");
#ifdef TIDELNK_GTK_LEAKS
      // A GUI toolkit loaded and left (no display) keeps its caches to the end.
      ::setenv("LSAN_OPTIONS", "suppressions=" TIDELNK_GTK_LEAKS, 1);
#endif
      // Comes after the unsetenv calls, so a test can give DISPLAY back. putenv keeps the pointer
      // itself, which is good until the exec because `env` outlives it. A failed exec ends as
      // status 127.
      for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
  }
  AtTerminal(const AtTerminal&) = delete;
  AtTerminal& operator=(const AtTerminal&) = delete;
  // Ends a driver that a failed test left running, and reaps it. After Exit has reaped it, or
  // after a failed fork, `pid_` is -1 and must not reach kill, where -1 means every process that
  // may be signalled.
  ~AtTerminal() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(master_);
  }

  // A short write fails the test, but ASSERT_EQ returns only from Type, so the caller goes on.
  void Type(const std::string& keys) const { ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); }

  // Reads the screen until `text` has come (true), or for at most `timeout_ms`.
  bool WaitFor(const std::string& text, int timeout_ms = 10000) {
    // The deadline is set once, so output that trickles in cannot stretch the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // The search starts behind the previous match, so waiting twice for the same prompt needs two
    // showings of it. Text already read is found without another read.
    while (screen_.find(text, looked_) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{master_, POLLIN, 0};
      // Time that has run out must be caught before poll, which takes a negative timeout as
      // waiting without end.
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buffer[1024];
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      // On Linux the master's read fails once no process has the other side open, so a driver that
      // died ends the wait early.
      if (n <= 0) return false;
      screen_.append(buffer, static_cast<size_t>(n));
    }
    // Moves only on success: after a failed wait, the same stretch can be searched again for
    // something else.
    looked_ = screen_.find(text, looked_) + text.size();
    return true;
  }
  // Everything read so far, control characters included. Only WaitFor reads, so output that came
  // later is missing until the next wait.
  const std::string& screen() const { return screen_; }

  // The driver's exit status, once it has ended by itself within `timeout_ms`.
  int Exit(int timeout_ms = 10000) {
    // Asks every 10 ms, so the default allows 1,000 tries. A driver still running at the end gives
    // -1 and is left to the destructor.
    for (int waited = 0; waited < timeout_ms; waited += 10) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // The process is reaped and its number may be used again, so the destructor must leave it
        // alone.
        pid_ = -1;
        // Death by a signal is told as a shell tells it: SIGKILL, number 9, gives 137.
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
  // Index into `screen_` just behind the last match; it never passes the end of the text.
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
    // EXPECT and not ASSERT, which would leave the test at the first failing machine and hide the
    // others.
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
  ASSERT_TRUE(terminal.WaitFor("********\r\nA password has 8 characters at most: the rest is not taken.\r\n"
                               "Enter password: ********"))
      << "what is typed is what is sent: " << terminal.screen();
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
  // The first return ends the password, the second takes the default No of the question whether to
  // remember it.
  terminal.Type("wrong\r\r");
  ASSERT_TRUE(terminal.WaitFor("result 1 text=wrong ")) << terminal.screen();
  ASSERT_TRUE(terminal.WaitFor("Enter password: ")) << terminal.screen();
  terminal.Type("right\r\r");
  // Text left over from the first showing would stand in front of "right" and break this match.
  EXPECT_TRUE(terminal.WaitFor("result 1 text=right remember=0")) << terminal.screen();
  EXPECT_EQ(terminal.Exit(), 0);
}

TEST(TerminalView, CtrlCAtThePasswordPromptCancelsAndTheTerminalEchoesAgain) {
  AtTerminal terminal({"password"});
  ASSERT_TRUE(terminal.WaitFor("Enter password: "));
  terminal.Type("abc");
  ASSERT_TRUE(terminal.WaitFor("***"));
  terminal.Type("\x03");
  // The three characters typed before Ctrl-C are dropped: the text comes back empty, with the same
  // result 2 that Esc gives.
  EXPECT_TRUE(terminal.WaitFor("result 2 text= remember=0 echo=1")) << terminal.screen();
  EXPECT_EQ(terminal.Exit(), 0);
}

TEST(TerminalView, ATransferShowsItsProgressLineAndCtrlCCancelsItAndReleasesThePort) {
  TempFolder dir("tidelnk-tty-");
  const auto root = dir.path() / "organiser";
  std::filesystem::create_directories(root);
  // At 9600 baud, about 960 bytes a second, these 24,576 bytes take some 25 seconds, so the
  // transfer is still running when Ctrl-C is typed.
  std::string big(24 * 1024, '\0');
  // The pattern repeats every 256 bytes but moves up by one every 512, so a lost or repeated block
  // would show: byte 0 is 0, byte 512 is (6,656 + 1) & 0xFF = 1.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 13 + i / 512) & 0xFF);
  std::ofstream(root / "BIG.BIN", std::ios::binary) << big;
  const auto trace = dir.path() / "sim.trace";
  SimProcess sim(TIDELNK_SIM_PATH, root, {"--trace", trace.string()});
  const std::string com1 = "TIDELNK_COM1=" + sim.device();
  const std::string config = "TIDELNK_CONFIG_DIR=" + (dir.path() / "config").string();
  const std::string keys = "TIDELNK_KEY_DIR=" + (dir.path() / "keys").string();
  AtTerminal terminal({"get", (dir.path() / "got.bin").string()}, {com1, config, keys});
  ASSERT_TRUE(terminal.WaitFor("open 1"));
  ASSERT_TRUE(terminal.WaitFor("Waiting for the organiser on " + sim.device() + " (COM1) ...  Start the transfer on "
                               "the organiser."))
      << "what it waits for, and where, from the start: " << terminal.screen();
  ASSERT_EQ(sim.Control("push BIG.BIN").rfind("ok", 0), 0u);
  ASSERT_TRUE(terminal.WaitFor("B/s")) << terminal.screen();
  // The text read keeps every redraw, so this early line is still found after later ones have
  // overwritten it on the terminal.
  EXPECT_NE(terminal.screen().find("\rReceiving a file  1,024 B"), std::string::npos)
      << "redrawn in place: " << terminal.screen();
  {
    // The driver got its COM1 through its own environment; the test process needs the same setting
    // to try the same device.
    ScopedEnv device("TIDELNK_COM1", sim.device());
    EXPECT_LT(platform::OpenComm("COM1", 1024, 1024), 0) << "the port is in use during the transfer";
  }

  terminal.Type("\x03");
  ASSERT_TRUE(terminal.WaitFor("closed")) << terminal.screen();
  EXPECT_NE(terminal.screen().find("result 0 cancels 1 closed"), std::string::npos) << terminal.screen();
  {
    // The driver is still running, as it ends only at the exit typed below, so a free port is the
    // work of the cancel and not of the process ending.
    ScopedEnv device("TIDELNK_COM1", sim.device());
    const int16_t id = platform::OpenComm("COM1", 1024, 1024);
    EXPECT_GE(id, 0) << "the port is free again";
    if (id >= 0) platform::CloseComm(id);
  }
  terminal.Type("exit\n");
  EXPECT_EQ(terminal.Exit(), 0);
  // The organiser saw the CAN.
  const std::string lines = ReadFile(trace);
  EXPECT_NE(lines.find("ctl CAN"), std::string::npos) << lines.substr(lines.size() > 2000 ? lines.size() - 2000 : 0);
}

// The lines a terminal shows at the end of `output`: a carriage return goes back to the
// start of the line, ESC [ K clears the rest of it.
std::vector<std::string> ScreenLines(const std::string& output) {
  std::vector<std::string> lines;
  std::string line;
  size_t column = 0;
  for (size_t i = 0; i < output.size(); ++i) {
    if (output.compare(i, 3, "\x1b[K") == 0) {
      // `column` is never beyond the line's length, so this only shortens. The loop's own step
      // skips the third byte of the sequence.
      line.resize(column);
      i += 2;
    } else if (output[i] == '\r') {
      // The text stays until something overwrites it, so the "\r\n" a terminal makes of a newline
      // still yields the whole line.
      column = 0;
    } else if (output[i] == '\n') {
      lines.push_back(line);
      line.clear();
      column = 0;
    } else {
      if (column < line.size()) {
        line[column] = output[i];
      } else {
        line += output[i];
      }
      ++column;
    }
  }
  // A last line without a newline counts, unless it was cleared to nothing.
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// A folder of a few files for the organiser to hold.
struct OrganiserFiles {
  explicit OrganiserFiles(const std::vector<std::pair<std::string, size_t>>& files) {
    std::filesystem::create_directories(root);
    for (const auto& [name, size] : files) {
      std::string content(size, '\0');
      // Letters only, starting at a place set by the name's length: ADDRESS.TXT has 11 characters
      // and starts with L.
      for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>('A' + (i * 7 + name.size()) % 26);
      std::ofstream(root / name, std::ios::binary) << content;
    }
  }
  // Must stay declared before `root`, whose initial value is built from it.
  TempFolder dir{"tidelnk-tty-job-"};
  std::filesystem::path root = dir.path() / "organiser";
};

// Those files served by tidelnk-sim, at the line's rate or unpaced, and the environment
// of a driver that talks to it.
struct SimOrganiser : OrganiserFiles {
  // The base is built first, so the files are in place before the simulator starts on their
  // folder.
  SimOrganiser(const std::vector<std::pair<std::string, size_t>>& files, bool paced)
      : OrganiserFiles(files),
        sim(TIDELNK_SIM_PATH, root, paced ? std::vector<std::string>{} : std::vector<std::string>{"--unpaced"}) {}
  std::vector<std::string> Env() const {
    return {"TIDELNK_COM1=" + sim.device(), "TIDELNK_CONFIG_DIR=" + (dir.path() / "config").string(),
            "TIDELNK_KEY_DIR=" + (dir.path() / "keys").string()};
  }
  // As a member of the derived type it is destroyed before the base's folder.
  SimProcess sim;
};

TEST(TerminalView, ABackupNamesEachFileWithItsTotalAndTimeLeftAndLeavesOneLineForEach) {
  // Files of 300 and 3,000 bytes, counted as the files they are (not their images of 319
  // and 3,020 bytes): the second takes some seconds at 9600 baud.
  SimOrganiser organiser({{"ADDRESS.TXT", 300}, {"SCHEDULE.TXT", 3000}}, true);
  AtTerminal terminal({"backup", (organiser.dir.path() / "all.bak").string()}, organiser.Env());
  ASSERT_TRUE(terminal.WaitFor("open 1"));
  EXPECT_TRUE(terminal.WaitFor("\rCalling the organiser on " + organiser.sim.device() + " (COM1) ..."))
      << "what the wait is for, and where: " << terminal.screen();
  ASSERT_TRUE(terminal.WaitFor("\r[2/2] SCHEDULE.TXT  ", 30000)) << terminal.screen();
  ASSERT_TRUE(terminal.WaitFor(" left", 30000)) << terminal.screen();
  const std::string& screen = terminal.screen();
  const std::string running = screen.substr(screen.rfind("\r[2/2] SCHEDULE.TXT  "));
  EXPECT_TRUE(MatchesPattern(running.substr(0, running.find(" left") + 5), "\r[2/2] SCHEDULE.TXT  # of 3,000 B  #%  # B/s  0:0# left"))
      << "the file, bytes of its total, the rate and the time left: " << running;
  ASSERT_TRUE(terminal.WaitFor("result 1", 30000)) << terminal.screen();

  std::vector<std::string> shown;
  for (const std::string& line : ScreenLines(terminal.screen())) {
    if (line.rfind("open ", 0) != 0 && line.rfind("result ", 0) != 0) shown.push_back(line);
  }
  ASSERT_EQ(shown.size(), 2u) << "one line for each file, none for the status or the listing: "
                              << ::testing::PrintToString(shown);
  EXPECT_TRUE(MatchesPattern(shown[0], "[1/2] ADDRESS.TXT  300 B  100%  # B/s  0:0#"))
      << shown[0];
  EXPECT_TRUE(MatchesPattern(shown[1], "[2/2] SCHEDULE.TXT  3,000 B  100%  # B/s  0:0#"))
      << shown[1];
  EXPECT_EQ(terminal.Exit(), 0);
}

TEST(TerminalView, IntoAFileARestoreWritesOneLineForEachFileWithTheShareOfTheJobAndNothingElse) {
  SimOrganiser organiser({}, false);
  const auto backup = organiser.dir.path() / "two.bak";
  {
    std::ofstream out(backup, std::ios::binary);
    for (const auto& [name, size] : std::vector<std::pair<std::string, size_t>>{{"MEMO.TXT", 700}, {"TODO.TXT", 1200}}) {
      const auto image = ImageOf(name, std::vector<uint8_t>(size, static_cast<uint8_t>(name[0])));
      out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }
  }
  const auto errors = organiser.dir.path() / "stderr.txt";
  AtTerminal terminal({"restore", backup.string()}, organiser.Env(), errors.string());
  ASSERT_TRUE(terminal.WaitFor("result 1", 30000)) << terminal.screen();
  EXPECT_EQ(terminal.Exit(), 0);
  const std::string written = ReadFile(errors);
  EXPECT_TRUE(MatchesPattern(written, "[1/2] MEMO.TXT  700 B  100%  *  (restore 36%*)\n"
                                      "[2/2] TODO.TXT  1,200 B  100%  *  (restore 100%)\n"))
      << written;
}

TEST(TerminalView, ACancelledBackupSaysHowManyFilesWereBackedUp) {
  SimOrganiser organiser({{"A.TXT", 200}, {"B.TXT", 6000}, {"C.TXT", 200}}, true);
  AtTerminal terminal({"backup", (organiser.dir.path() / "all.bak").string()}, organiser.Env());
  ASSERT_TRUE(terminal.WaitFor("\r[2/3] B.TXT  1,012 of ", 30000)) << terminal.screen();
  terminal.Type("\x03");
  ASSERT_TRUE(terminal.WaitFor("result 0", 30000)) << terminal.screen();
  const std::vector<std::string> lines = ScreenLines(terminal.screen());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Backup cancelled: 1 of 3 files backed up."), lines.end())
      << ::testing::PrintToString(lines);
  EXPECT_NE(terminal.screen().find("[2/3] B.TXT  "), std::string::npos);
  EXPECT_TRUE(ContainsPattern(terminal.screen(), "[2/3] B.TXT  # of 6,000 B  #%  cancelled"))
      << terminal.screen();
  EXPECT_EQ(terminal.Exit(), 0);
}

TEST(TerminalView, AProgramNamesItsOwnFetchesAndTheirPlaceInItsJob) {
  SimOrganiser organiser({{"A.TXT", 500}, {"B.TXT", 1500}}, false);
  const auto errors = organiser.dir.path() / "stderr.txt";
  AtTerminal terminal({organiser.dir.path().string(), "A.TXT", "B.TXT"}, organiser.Env(), errors.string(),
                      TIDELNK_EXPORT_DRIVER);
  ASSERT_TRUE(terminal.WaitFor("done", 30000)) << terminal.screen();
  EXPECT_NE(terminal.screen().find("connect 1"), std::string::npos) << terminal.screen();
  EXPECT_EQ(terminal.Exit(), 0);
  const std::string written = ReadFile(errors);
  // The status query of the connect leaves no line; each fetch shows its file's length, as
  // its image's header gives it.
  EXPECT_TRUE(MatchesPattern(written, "[1/2] A.TXT  500 B  100%  *\n[2/2] B.TXT  1,500 B  100%  *\n"))
      << written;
}

TEST(TerminalView, AProgramsNameForItsTransfersMustFitItsJob) {
  // Accepted calls give 1, refused ones 3. A number may not exceed its count (4 of 3), unless the
  // count is 0 (2 of 0), and neither may be negative. A null or empty name is accepted.
  const struct {
    int16_t number, count;
    const char* name;
    int16_t result;
  } calls[] = {
      {1, 3, "MEMO.TXT", 1}, {0, 0, "MEMO.TXT", 1}, {2, 0, "MEMO.TXT", 1}, {0, 0, nullptr, 1},
      {0, 0, "", 1},         {4, 3, "MEMO.TXT", 3}, {-1, 3, "MEMO.TXT", 3}, {1, -2, "MEMO.TXT", 3},
  };
  for (const auto& call : calls) {
    EXPECT_EQ(IRSETPROGRESS(call.number, call.count, call.name), call.result) << call.number << " of " << call.count;
  }
}

}  // namespace
}  // namespace tidelnk::test
