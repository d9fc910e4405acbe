// tidelnk-sim: a substitute organiser.  It serves a folder as the organiser's files over a
// pseudo-terminal it creates (or over a given serial port), speaking the organiser's side of
// the link, so that the library can be tried and tested without hardware.
//
// Single-threaded: one ppoll() loop over the line, stdin (control lines) and signals, which
// sleeps until the next byte is due, the next packet is to be acted upon or the organiser's
// deadline comes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "faults.h"
#include "line_port.h"
#include "organiser.h"
#include "port_setup.h"
#include "random.h"
#include "trace.h"
#include "wire.h"

namespace tidelnk::sim {
namespace {

constexpr int64_t StallNs = 500'000'000;  // a packet with no new byte for this long is given up
constexpr size_t MaxControlLine = 4096;
// A bound on the packets waiting in inbound_. Bytes are read as soon as they come but acted upon
// at line pace, so a fast peer could otherwise grow the queue without limit.
constexpr size_t MaxInbound = 4096;  // packets received but not yet due

// Every time in the loop comes from this monotonic clock, so that due times, packet times and
// deadlines can be compared directly and a change of the wall clock moves none of them.
int64_t Now() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

// Flushed line by line because stdout is fully buffered when it is a pipe: a driving program
// waiting for the path or for an answer would otherwise see nothing until the buffer filled.
void Reply(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

struct Options {
  std::string root;
  std::string device;
  std::string link;
  bool unpaced = false;
  unsigned rate = 9600;
  std::string trace;
  bool trace_hex = false;
  std::vector<std::string> faults;
  std::string family = "80";
  uint32_t seed = static_cast<uint32_t>(DefaultSeed);
  std::string password_file;
  std::vector<std::string> listed_names;
  bool answer_errors = false;
};

// The first line of the password file, without its line end.
bool ReadPassword(const std::string& path, std::string& password, std::string* error) {
  // getline drops the line feed but leaves the carriage return of a CRLF file, so "abc\r" becomes
  // "abc". Blanks stay, as they may belong to the password. An empty first line is an error, since
  // Main takes an empty password to mean that no lock was asked for.
  std::ifstream in(path);
  if (!in || !std::getline(in, password)) {
    *error = "cannot read the password file " + path;
    return false;
  }
  while (!password.empty() && (password.back() == '\r' || password.back() == '\n')) password.pop_back();
  if (password.empty()) {
    *error = "the first line of " + path + " is empty";
    return false;
  }
  return true;
}

// Ties the line, the parser, the faults and the organiser into one loop. Each pass of Run moves
// parsed packets to inbound_, hands those that are due to the organiser, lets its timer run,
// writes what is due and then sleeps in Wait. Wait is also where new bytes are read and control
// lines are carried out, so nothing here needs a lock.
class Sim {
 public:
  // The byte time is 11 bits at the line rate in nanoseconds: at 9600 baud 11e9 / 9600 is about
  // 1145833 ns, or 1.15 ms a byte. Unpaced passes 0, which makes every byte due at once. `port`
  // and `trace` are kept by reference and must outlive the Sim.
  Sim(const Options& options, int root_fd, OpenedPort& port, Trace& trace, int signal_fd)
      : port_(port),
        signal_fd_(signal_fd),
        random_(options.seed),
        faults_(random_),
        line_(port.fd, options.unpaced ? 0.0 : 11e9 / options.rate, random_),
        parser_(StallNs),
        trace_(trace),
        organiser_(root_fd, options.family == "90" ? Family90 : Family80, line_, faults_, trace) {}

  // The answer is dropped here and in Lock, because these run before the path is printed and the
  // path has to be the first line on stdout.
  void Arm(const FaultRule& rule) { (void)organiser_.ArmFault(rule, Now()); }
  void Lock(const std::string& password) { (void)organiser_.Lock(password, Now()); }
  void AddListedName(const std::string& name) { organiser_.AddListedName(name); }
  void AnswerErrors() { organiser_.AnswerErrors(); }

  int Run() {
    while (running_) {
      const int64_t now = Now();
      size_t overrun = 0;
      while (auto packet = parser_.Next(now)) {
        // A peer that floods the line faster than it can carry cannot queue without end.
        if (inbound_.size() < MaxInbound) {
          // Packets wait here because a single read can bring bytes that a real line would still
          // be carrying. At 9600 baud, 100 bytes read at once are stamped over about 115 ms.
          inbound_.push_back(std::move(*packet));
        } else {
          // When the queue is full the newest packet is lost and those already queued keep their
          // order. The loss is counted and traced once per pass rather than once per packet.
          ++overrun;
        }
      }
      if (overrun > 0) trace_.Event(now, "input overrun: " + std::to_string(overrun) + " packets lost");
      // A packet is acted upon when its last byte would have arrived on a real line.
      while (!inbound_.empty() && inbound_.front().done_ns <= now) {
        Packet packet = std::move(inbound_.front());
        inbound_.pop_front();
        organiser_.OnPacket(packet, now);
      }
      // The timer runs after the due packets, so an answer that has arrived is seen before its
      // deadline is judged. Pump follows both, so that whatever they queued can leave in this same
      // pass.
      organiser_.OnTimer(now);
      // A full output buffer is no failure: Pump returns true and Wait then asks for POLLOUT. Only
      // other write errors end the run.
      if (!line_.Pump(now)) return Fatal("write to the line failed", line_.error());
      if (!Wait()) return exit_code_;
    }
    return exit_code_;
  }

 private:
  // Returns 1 so that callers can use the result directly as the exit code.
  int Fatal(const char* what, int error) {
    std::fprintf(stderr, "tidelnk-sim: %s: %s\n", what, std::strerror(error));
    trace_.Event(Now(), what);
    return 1;
  }

  // Sleeps until something is to be done; false when the sim is to stop.
  bool Wait() {
    // The earliest of four times: the next byte to write, the next packet to act upon, the
    // parser's stall limit and the organiser's deadline. If none is set, the poll sleeps until a
    // descriptor wakes it. A new source of timed work has to be added here, or it would wait for
    // some unrelated wake-up.
    std::optional<int64_t> wake;
    auto earliest = [&](std::optional<int64_t> t) {
      if (t && (!wake || *t < *wake)) wake = t;
    };
    earliest(line_.NextWrite());
    if (!inbound_.empty()) earliest(inbound_.front().done_ns);
    earliest(parser_.StallDeadline());
    earliest(organiser_.Deadline());

    pollfd fds[4] = {};
    nfds_t count = 0;
    // POLLOUT is asked for only while the descriptor is full. A writable line would otherwise end
    // every poll at once and the loop would spin.
    fds[count++] = {port_.fd, static_cast<short>(POLLIN | (line_.WaitingForWritable() ? POLLOUT : 0)), 0};
    fds[count++] = {signal_fd_, POLLIN, 0};
    // 99 stands for "not polled" and is never used as an index, since each use repeats the test
    // that set it. Stdin and the watch descriptor are both optional, so the position of the latter
    // depends on whether stdin is still open.
    const nfds_t stdin_index = stdin_open_ ? count++ : 99;
    if (stdin_open_) fds[stdin_index] = {STDIN_FILENO, POLLIN, 0};
    const nfds_t watch_index = port_.watch_fd >= 0 ? count++ : 99;
    if (port_.watch_fd >= 0) fds[watch_index] = {port_.watch_fd, POLLIN, 0};

    timespec timeout{};
    timespec* timeout_ptr = nullptr;
    if (wake) {
      // A time already past gives a zero timeout, so the poll only looks and returns. A wake-up
      // 1.5 s ahead splits into 1 s and 500000000 ns.
      const int64_t delay = std::max<int64_t>(0, *wake - Now());
      timeout.tv_sec = static_cast<time_t>(delay / 1'000'000'000);
      timeout.tv_nsec = static_cast<long>(delay % 1'000'000'000);
      timeout_ptr = &timeout;
    }
    const int ready = ::ppoll(fds, count, timeout_ptr, nullptr);
    if (ready < 0) {
      if (errno == EINTR) return true;
      exit_code_ = Fatal("poll failed", errno);
      return false;
    }
    // Taken again after the sleep, because the bytes read below are stamped with it; the time from
    // before the poll could be long past.
    const int64_t now = Now();
    // Clears the blocked state only; the writing itself is done by Pump in the next pass.
    if (fds[0].revents & POLLOUT) line_.OnWritable();
    // poll reports POLLERR and POLLHUP unasked. Reading on them too lets the read tell what
    // happened, where ignoring them would make every later poll return at once.
    if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
      const auto result = line_.Read(now, parser_);
      if (result != LinePort::ReadResult::Ok) {
        exit_code_ = Fatal(result == LinePort::ReadResult::Closed ? "the line was closed" : "read from the line failed",
                           line_.error());
        return false;
      }
    }
    if (fds[1].revents & POLLIN) {
      signalfd_siginfo info{};
      if (::read(signal_fd_, &info, sizeof info) > 0) {
        trace_.Event(now, "stopped by signal " + std::to_string(info.ssi_signo));
        // exit_code_ is still 0 here, so a stop by signal counts as a normal end and Main goes on
        // to its cleanup.
        return false;
      }
    }
    // POLLHUP counts as readable because a closed pipe may report it alone; the read then returns
    // 0 and stdin leaves the poll set.
    if (stdin_open_ && (fds[stdin_index].revents & (POLLIN | POLLHUP | POLLERR))) ReadControl(now);
    if (port_.watch_fd >= 0 && (fds[watch_index].revents & POLLIN)) HandleSlaveEvents(port_);
    return running_;
  }

  // One read per readiness, so stdin stays blocking (it may be the user's terminal, whose
  // flags the shell shares).
  void ReadControl(int64_t now) {
    char buffer[1024];
    const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (count <= 0) {
      // End of stdin only ends the control lines; the organiser goes on.
      stdin_open_ = false;
      // A last line without a line feed is still carried out.
      if (!control_.empty()) Control(control_, now);
      control_.clear();
      return;
    }
    control_.append(buffer, static_cast<size_t>(count));
    size_t newline;
    // One read may bring several lines or part of one; the unfinished rest stays in control_ for
    // the next read. running_ is tested each time so that lines behind "quit" are not carried out.
    while (running_ && (newline = control_.find('\n')) != std::string::npos) {
      const std::string line = control_.substr(0, newline);
      control_.erase(0, newline + 1);
      Control(line, now);
    }
    // Complete lines are already gone at this point, so the limit applies to the unfinished line
    // alone.
    if (control_.size() > MaxControlLine) {
      Reply("error control line too long");
      control_.clear();
    }
  }

  void Control(std::string line, int64_t now) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos) return;
    line.erase(0, first);
    // The first blank ends the verb, and blanks within the argument are kept, so a file name may
    // contain them: "push  A B" gives the verb "push" and the argument "A B".
    const size_t space = line.find(' ');
    const std::string verb = line.substr(0, space);
    std::string argument = space == std::string::npos ? "" : line.substr(space + 1);
    // With an empty argument the search returns npos, which min turns into 0, so nothing is
    // erased.
    argument.erase(0, std::min(argument.size(), argument.find_first_not_of(' ')));

    if (verb == "quit") {
      Reply("ok quit");
      // Ends the run through the return value of Wait, so the loop makes no further pass.
      running_ = false;
    } else if (verb == "push" && !argument.empty()) {
      Reply(organiser_.Push(argument, now));
    } else if (verb == "fault" && !argument.empty()) {
      auto rule = ParseFault(argument);
      Reply(rule ? organiser_.ArmFault(*rule, now) : "error bad fault " + argument);
    } else if (verb == "seed" && !argument.empty()) {
      auto seed = ParseNumber(argument, 0, 0xFFFFFFFF);
      Reply(seed ? organiser_.Seed(*seed, now) : "error bad seed " + argument);
    } else if (verb == "lock" && !argument.empty()) {
      Reply(organiser_.Lock(argument, now));
    } else if (verb == "unlock" && argument.empty()) {
      Reply(organiser_.Unlock(now));
    } else if (verb == "status" && argument.empty()) {
      Reply(organiser_.Status());
    } else if (verb == "activity" && argument.empty()) {
      Reply(organiser_.Activity());
    } else {
      // Only the first word: the rest may be a password given to a mistyped verb.
      Reply("error unknown control line: " + verb);
    }
  }

  OpenedPort& port_;
  int signal_fd_;
  // Members are initialised in the order declared here, not in that of the initialiser list.
  // faults_ and line_ refer to random_, and organiser_ is given line_ and faults_, so each has to
  // stay behind what it uses.
  Random random_;
  Faults faults_;
  LinePort line_;
  StreamParser parser_;
  Trace& trace_;
  Organiser organiser_;
  std::deque<Packet> inbound_;
  std::string control_;
  bool stdin_open_ = true;
  bool running_ = true;
  int exit_code_ = 0;
};

// Exit codes: 0 for a normal end, 2 for a bad command line or for a root, password or trace file
// that cannot be used, 1 when the signals, the line or the link fail.
int Main(int argc, char** argv) {
  Options options;
  CLI::App app{"tidelnk-sim: a substitute organiser that serves a folder as its files over a\n"
               "pseudo-terminal (default) or a serial port, for trying tidelnk without hardware."};
  app.add_option("--root", options.root, "folder whose regular files are the organiser's files")
      ->required()
      ->check(CLI::ExistingDirectory);
  app.add_option("--device", options.device, "serve on this serial port instead of a new pty (raw, 8O1)");
  app.add_option("--link", options.link, "also make this symbolic link to the pty (replaced, removed at exit)");
  app.add_flag("--unpaced", options.unpaced, "do not keep the line's pace (bytes go and are taken at once)");
  // The lower bound also keeps zero out of the division that gives the byte time.
  app.add_option("--rate", options.rate, "line rate in baud for the pace (11 bits a byte)")
      ->check(CLI::Range(50u, 4000000u));
  app.add_option("--trace", options.trace, "packet trace to FILE, or to stderr for -");
  app.add_flag("--trace-hex", options.trace_hex, "add a hex dump of each data packet's data to the trace");
  // One value per --fault: an option backed by a vector would otherwise go on taking the words
  // that follow it. The same holds for --listed-name.
  app.add_option("--fault", options.faults, "arm a fault at start (repeatable; grammar below)")
      ->allow_extra_args(false);
  app.add_option("--family", options.family, "packet family before anything was received")
      ->check(CLI::IsMember({"80", "90"}));
  app.add_option("--seed", options.seed, "seed of the random choices of flip, renumber and startnoise (default 1)");
  app.add_option("--listed-name", options.listed_names,
                 "also list NAME (any bytes) and answer its fetch with an image of that name (repeatable)")
      ->allow_extra_args(false);
  app.add_flag("--answer-errors", options.answer_errors,
               "answer a file fetch that cannot be served with the error text, as some organisers do, not silence");
  app.add_option("--password-file", options.password_file,
                 "lock the organiser with the first line of FILE as its password");
  app.footer(std::string(FaultGrammar) +
             "\nThe first line of stdout is the path of the line.  Control lines on stdin, each\n"
             "answered with one line \"ok ...\" or \"error ...\":\n"
             "  push NAME    send the file NAME of the root as the organiser does on its own\n"
             "  fault RULE   arm a fault\n"
             "  seed SEED    seed the random choices of the faults again (0 to 4294967295)\n"
             "  lock TEXT    make TEXT the password and lock the organiser\n"
             "  unlock       unlock the organiser (the password stays)\n"
             "  status       \"ok locked\" or \"ok unlocked\"\n"
             "  quit         stop\n"
             "The sim runs until SIGTERM, SIGINT or quit; end of stdin only ends the control lines.");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help and version end well; every error of the command line is a usage error.
    return app.exit(e) == 0 ? 0 : 2;
  }
  if (!options.device.empty() && !options.link.empty()) {
    std::fprintf(stderr, "tidelnk-sim: --link is for the pty only\n");
    return 2;
  }
  // Parsed in full before anything is opened, so a mistyped rule ends the program before a pty or
  // link exists.
  std::vector<FaultRule> faults;
  for (const auto& text : options.faults) {
    auto rule = ParseFault(text);
    if (!rule) {
      std::fprintf(stderr, "tidelnk-sim: bad fault '%s'\n%s", text.c_str(), FaultGrammar);
      return 2;
    }
    faults.push_back(*rule);
  }
  std::string password;
  std::string error;
  if (!options.password_file.empty() && !ReadPassword(options.password_file, password, &error)) {
    std::fprintf(stderr, "tidelnk-sim: %s\n", error.c_str());
    return 2;
  }

  const int root_fd = ::open(options.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root_fd < 0) {
    std::fprintf(stderr, "tidelnk-sim: cannot open %s: %s\n", options.root.c_str(), std::strerror(errno));
    return 2;
  }
  const int64_t start = Now();
  Trace trace;
  if (!options.trace.empty() && !trace.Open(options.trace, start, &error)) {
    std::fprintf(stderr, "tidelnk-sim: %s\n", error.c_str());
    return 2;
  }
  trace.set_hex(options.trace_hex);

  // Signals arrive as readable events of the loop.
  ::signal(SIGPIPE, SIG_IGN);
  // signalfd delivers only signals that are blocked; unblocked, they would end the process by
  // their default action and leave the link behind. Blocking comes before the port and link are
  // made, so a signal during the setup stays pending until the loop reads it.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  ::sigprocmask(SIG_BLOCK, &signals, nullptr);
  const int signal_fd = ::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signal_fd < 0) {
    std::fprintf(stderr, "tidelnk-sim: signalfd: %s\n", std::strerror(errno));
    return 1;
  }

  OpenedPort port;
  const bool opened = options.device.empty() ? OpenPty(port, &error) : OpenDevice(options.device, options.rate, port, &error);
  if (!opened) {
    std::fprintf(stderr, "tidelnk-sim: %s\n", error.c_str());
    ClosePort(port);
    return 1;
  }
  // Has to follow the opening of the port, as the path of a new pty is not known before.
  if (!options.link.empty() && !MakeLink(options.link, port.path, &error)) {
    std::fprintf(stderr, "tidelnk-sim: %s\n", error.c_str());
    ClosePort(port);
    return 1;
  }
  trace.Event(Now(), "serving " + options.root + " on " + port.path +
                         (options.unpaced ? " unpaced" : " at " + std::to_string(options.rate) + " baud"));

  int code;
  {
    // The inner block destroys the Sim before the port and the descriptors it uses are closed.
    Sim sim(options, root_fd, port, trace, signal_fd);
    // Faults, lock and listed names are set before the path is printed, so a program that waits
    // for the path finds them in force from its first packet.
    for (const auto& rule : faults) sim.Arm(rule);
    if (!password.empty()) sim.Lock(password);
    for (const auto& name : options.listed_names) sim.AddListedName(name);
    if (options.answer_errors) sim.AnswerErrors();
    // Has to stay behind the call of Lock, which would otherwise be given zero bytes.
    password.assign(password.size(), '\0');
    // Printed last, so that it also tells a waiting program that the setup is done.
    Reply(port.path);
    code = sim.Run();
  }
  // Runs after every end of the loop, failures included.
  if (!options.link.empty()) RemoveLink(options.link, port.path);
  ClosePort(port);
  ::close(signal_fd);
  ::close(root_fd);
  return code;
}

}  // namespace
}  // namespace tidelnk::sim

int main(int argc, char** argv) { return tidelnk::sim::Main(argc, argv); }
