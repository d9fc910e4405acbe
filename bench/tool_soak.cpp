// The soak of the command-line tool: many runs of `tidelnk` against tidelnk-sim, each with
// random faults on the line, signals (INT, TERM and HUP, once or twice, at random moments
// or around the moment a file is put in place) and full disks, from a seed it prints.  What
// every run must keep:
//   - exit 0 only with every destination holding exactly its bytes;
//   - on any other exit each destination is absent or as it was before, unless the tool
//     said it wrote it (then it holds exactly its bytes);
//   - the tool ends by itself within its time-outs, by exit and never by a signal;
//   - no scratch file is left (the tool's scratch folder, a .NAME.tidelnk-incomplete-*);
//   - the next run on the same organiser succeeds.
//
//   tool_soak [--runs N] [--seed S] [--jobs N] [--keep] [--tool PATH] [--sim PATH]
//
// A signal's moment counts from when the tool has its handlers (the first thing its main()
// does): before that, through exec and the dynamic loader, no program can take a signal.
// Each run has a seed of its own (the soak's seed plus the run's number); --runs 1 --seed
// THAT repeats its plan (the moments of signals are the plan's, the machine's timing is
// not), and --keep keeps the run's folder with both sides' packet traces.  Full disks are
// small tmpfs folders in a mount namespace of the soak's own where the system allows one,
// else a file-size limit.  Exit status 0 when no run broke a promise.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "soak_runs.h"
#include "support/file_image.h"
#include "support/sim_process.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

namespace {

using tidelnk::soak::Counts;
using tidelnk::soak::Outcome;
using tidelnk::soak::ReadFile;
using tidelnk::soak::RandomBytes;
using tidelnk::soak::RunOptions;
using tidelnk::soak::Tally;
using tidelnk::soak::TakeRunOption;
using tidelnk::soak::Violation;
using tidelnk::soak::WriteFile;
using tidelnk::test::ImageOf;

size_t RandomSize(std::mt19937_64& random) {
  switch (random() % 10) {
    case 0: return random() % 3;              // empty and tiny
    case 1: return 512 * (1 + random() % 3);  // whole blocks
    case 2: return 9000 + random() % 9000;    // many blocks
    default: return random() % 2500;
  }
}

// A random fault of the organiser's grammar within its first `packets` data packets; the
// ones that end in time-outs (silence, a dropped packet) are the rarer, since they are slow.
std::string RandomFault(std::mt19937_64& random, int packets) {
  auto n = [&] { return std::to_string(1 + random() % static_cast<unsigned>(std::max(packets, 1) + 2)); };
  switch (random() % 18) {
    case 0: return "corrupt@" + n();
    case 1: return random() % 3 == 0 ? "drop@" + n() : "flip@" + n();
    case 2: return "can-tx@" + n();
    case 3: return "nak@" + n();
    case 4: return "can-rx@" + n();
    case 5: return "flip@" + n();
    case 6: return "dup@" + n();
    case 7: return "renumber@" + n();
    case 8: return "can-ack@" + n();
    case 9: return "can-nak@" + n();
    case 10: return "can-enq@" + n();
    case 11: return "family@" + n();
    case 12: return random() % 6 == 0 ? "silent@" + n() : "corrupt@" + n();
    case 13: return random() % 3 == 0 ? "acks@" + n() : "nak@" + n();
    case 14: return "chunk:" + std::to_string(1 + random() % 64) + ":" + std::to_string(random() % 4);
    case 15: return "noise:" + std::to_string(random() % 12);
    case 16: return "startnoise:" + std::to_string(1 + random() % 6);
    default: return "split:" + std::to_string(random() % 100000);
  }
}

// ---------------------------------------------------------------------------
// The plan of one run

enum class Job { Fetch, Send, Backup, Restore, Extract, Wait };
constexpr const char* JobNames[] = {"fetch", "send", "backup", "restore", "backup-extract", "wait"};

struct SignalPlan {
  enum class When { Never, After, AtCommit } when = When::Never;
  int signal = SIGINT;
  double after_ms = 0;        // After: from the start; AtCommit: from the scratch file's end
  int commit = 1;             // AtCommit: at the n-th file put in place
  double second_ms = -1;      // a second signal this long after the first; < 0: none
};

struct Plan {
  Job job = Job::Fetch;
  bool zr5000 = false;
  std::vector<std::string> faults;
  SignalPlan signals;
  size_t disk_bytes = 0;  // a full disk of this size for the destinations; 0: none
  std::string Describe() const {
    std::string text = JobNames[static_cast<int>(job)];
    text += zr5000 ? " zr5000" : " iq";
    for (const auto& f : faults) text += " " + f;
    if (signals.when != SignalPlan::When::Never) {
      text += std::string(" signal ") + strsignal(signals.signal) +
              (signals.when == SignalPlan::When::AtCommit ? " at commit " + std::to_string(signals.commit) + " +" : " at ") +
              std::to_string(signals.after_ms) + " ms";
      if (signals.second_ms >= 0) text += " and again " + std::to_string(signals.second_ms) + " ms later";
    }
    if (disk_bytes > 0) text += " disk " + std::to_string(disk_bytes) + " bytes";
    return text;
  }
};

SignalPlan RandomSignals(std::mt19937_64& random) {
  SignalPlan plan;
  const unsigned pick = random() % 20;
  if (pick < 8) return plan;
  static constexpr int Signals[] = {SIGINT, SIGTERM, SIGHUP};
  plan.signal = Signals[random() % 3];
  if (pick < 11) {
    plan.when = SignalPlan::When::AtCommit;
    plan.after_ms = static_cast<double>(random() % 3000) / 1000.0;  // 0 to 3 ms
    plan.commit = 1 + static_cast<int>(random() % 3);
  } else {
    plan.when = SignalPlan::When::After;
    // From the first milliseconds (before and while the tool sets itself up) to the end of
    // a long transfer, evenly over the powers of ten.
    plan.after_ms = std::pow(10.0, -1.0 + 4.5 * static_cast<double>(random() % 10000) / 10000.0);
  }
  if (random() % 4 == 0) plan.second_ms = static_cast<double>(random() % 400);
  return plan;
}

// ---------------------------------------------------------------------------
// Running the tool

struct ToolRun {
  int status = 0;
  bool hung = false;
  std::string out, err;
  double seconds = 0;
  int signals_sent = 0;
};

// Reads a pipe to its end on a thread of its own.
class PipeReader {
 public:
  explicit PipeReader(int fd) : thread_([this, fd] {
      char buffer[4096];
      for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text_.append(buffer, static_cast<size_t>(n));
      }
      ::close(fd);
    }) {}
  std::string Take() {
    thread_.join();
    return std::move(text_);
  }

 private:
  std::string text_;
  std::thread thread_;
};

// Whether the process has a handler for the signal: until it does (the kernel's exec and the
// dynamic loader, before any of the tool's own code), its default action is all there is.
bool Handles(pid_t pid, int signal_number) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigCgt:", 0) != 0) continue;
    const uint64_t caught = std::strtoull(line.c_str() + 7, nullptr, 16);
    return (caught >> (signal_number - 1) & 1) != 0;
  }
  return false;
}

bool HasIncomplete(const fs::path& folder) {
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename().string().find(".tidelnk-incomplete-") != std::string::npos) return true;
  }
  return false;
}

// What runs beside the tool while it runs (the organiser of a wait): given its process and
// whether it has ended.
using Companion = std::function<void(pid_t pid, const std::atomic<bool>& ended)>;

ToolRun RunTool(const std::string& tool, const std::vector<std::string>& args, const std::vector<std::string>& env,
                const fs::path& cwd, const SignalPlan& signals, const fs::path& watched, rlim_t file_limit,
                double bound_s, const Companion& companion = {}) {
  std::vector<std::string> argv_text = {tool};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = env;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) std::abort();
  const std::string dir = cwd.string();
  ToolRun run;
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The tool keeps a signal ignored at its start ignored (as under nohup, or in a background
    // job of a script): a soak started so would pass that on, and its signals would be lost.
    for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::signal(number, SIG_DFL);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    if (file_limit > 0) {
      const rlimit limit{file_limit, file_limit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  PipeReader out_reader(out[0]), err_reader(err[0]);

  std::atomic<bool> ended{false};
  std::thread signaller([&] {
    if (signals.when == SignalPlan::When::Never) return;
    auto sleep_ms = [](double ms) { std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(ms)); };
    // The moments count from the tool's first line, where it takes its signals.
    while (!ended && !Handles(pid, signals.signal)) std::this_thread::sleep_for(std::chrono::microseconds(50));
    if (signals.when == SignalPlan::When::After) {
      sleep_ms(signals.after_ms);
    } else {
      // Around the moment the n-th file goes into place: its scratch file appears, and a
      // signal comes a moment after it went again.
      int seen = 0;
      bool present = false;
      while (!ended && seen < signals.commit) {
        const bool now = HasIncomplete(watched);
        if (present && !now) ++seen;
        present = now;
        if (seen < signals.commit) std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      if (ended) return;
      sleep_ms(signals.after_ms);
    }
    if (ended) return;
    ::kill(pid, signals.signal);
    ++run.signals_sent;
    if (signals.second_ms < 0) return;
    sleep_ms(signals.second_ms);
    if (ended) return;
    ::kill(pid, signals.signal);
    ++run.signals_sent;
  });
  std::thread beside([&] {
    if (companion) companion(pid, ended);
  });

  int status = 0;
  const auto deadline = start + std::chrono::duration<double>(bound_s);
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (Clock::now() > deadline) {
      run.hung = true;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ended = true;
  signaller.join();
  beside.join();
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.status = status;
  run.out = out_reader.Take();
  run.err = err_reader.Take();
  return run;
}

// ---------------------------------------------------------------------------
// One run and its checks


// A local destination: what it held before (nullopt: absent), and what the run is to put there.
struct Destination {
  fs::path path;
  std::optional<Bytes> before;
  Bytes wanted;
};

class Soak {
 public:
  Soak(fs::path work, std::string tool, std::string sim, bool keep, bool private_mounts)
      : work_(std::move(work)), tool_(std::move(tool)), sim_(std::move(sim)), keep_(keep),
        private_mounts_(private_mounts) {}

  Outcome Run(uint64_t seed, Plan& plan) {
    std::mt19937_64 random(seed);
    const fs::path dir = work_ / ("run-" + std::to_string(seed));
    fs::remove_all(dir);
    for (const char* sub : {"organiser", "local", "out", "tmp", "config", "keys"}) fs::create_directories(dir / sub);
    plan.job = static_cast<Job>(random() % std::size(JobNames));
    plan.zr5000 = random() % 2 == 1;
    plan.signals = RandomSignals(random);
    const bool local_destinations = plan.job != Job::Send && plan.job != Job::Restore;
    if (local_destinations && random() % 10 == 0) plan.disk_bytes = 4096 * (1 + random() % 8);
    {
      std::ofstream ini(dir / "config" / "TIDELNK.INI");
      ini << "[Organizer]\nOrganizerModel=" << (plan.zr5000 ? 1 : 0) << "\n";
    }
    bool mounted = false;
    if (plan.disk_bytes > 0 && private_mounts_) {
      const std::string options = "size=" + std::to_string(plan.disk_bytes);
      mounted = ::mount("soak", (dir / "out").c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    const Outcome outcome = RunPlan(random, dir, plan, mounted);
    if (mounted) ::umount2((dir / "out").c_str(), MNT_DETACH);
    if (outcome.kind != Outcome::Violation || !keep_) fs::remove_all(dir);
    return outcome;
  }

 private:
  std::vector<std::string> Environment(const fs::path& dir) const {
    std::vector<std::string> env = {"TIDELNK_CONFIG_DIR=" + (dir / "config").string(),
                                    "TIDELNK_KEY_DIR=" + (dir / "keys").string(),
                                    "TMPDIR=" + (dir / "tmp").string(), "TIDELNK_UI=none", "LANG=C.UTF-8"};
    for (const char* name : {"PATH", "HOME", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LD_LIBRARY_PATH"}) {
      if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    }
    return env;
  }

  Outcome RunPlan(std::mt19937_64& random, const fs::path& dir, Plan& plan, bool mounted) {
    const fs::path root = dir / "organiser", local = dir / "local", out = dir / "out";
    // The organiser's files (for fetch, backup and wait) or the local ones (send, restore,
    // extract), each with bytes of its own.
    std::map<std::string, Bytes> files;
    const int count = 1 + static_cast<int>(random() % 3);
    for (int i = 0; i < count; ++i) {
      files["F" + std::to_string(i) + "X" + std::to_string(random() % 1000) + ".DAT"] = RandomBytes(random, RandomSize(random));
    }
    size_t blocks = 0;
    for (const auto& [name, content] : files) blocks += content.size() / 512 + 1;
    const int fault_count = static_cast<int>(random() % 4);
    for (int i = 0; i < fault_count; ++i) plan.faults.push_back(RandomFault(random, static_cast<int>(blocks + 2)));
    // The three ACKs of acks@N arrive together, as an organiser writes them.  Cut apart by
    // chunk or split, the later ones come after the library's next write, where nothing but
    // the line's own timing could tell them from its answer, and a pseudo-terminal has none.
    const auto has = [&](const char* prefix) {
      return std::any_of(plan.faults.begin(), plan.faults.end(), [&](const std::string& f) { return f.rfind(prefix, 0) == 0; });
    };
    if (has("acks@") && (has("chunk:") || has("split:"))) {
      std::erase_if(plan.faults, [](const std::string& f) { return f.rfind("chunk:", 0) == 0 || f.rfind("split:", 0) == 0; });
    }

    std::vector<std::string> args;
    std::vector<Destination> destinations;  // local ones
    std::map<std::string, std::optional<Bytes>> organiser_before;  // organiser files a send or restore writes
    auto old_bytes = [&]() -> std::optional<Bytes> {
      if (random() % 2 == 0) return std::nullopt;
      return RandomBytes(random, random() % 200);
    };
    auto destination = [&](const fs::path& path, const Bytes& wanted) {
      if (const std::optional<Bytes> old = old_bytes()) WriteFile(path, *old);
      // As it is, also where a full disk took only part of it.
      destinations.push_back({path, ReadFile(path), wanted});
    };
    Bytes backup;
    for (const auto& [name, content] : files) {
      const Bytes image = ImageOf(name, content);
      backup.insert(backup.end(), image.begin(), image.end());
    }
    std::string pushed;
    switch (plan.job) {
      case Job::Fetch:
        for (const auto& [name, content] : files) WriteFile(root / name, content);
        if (files.size() == 1 && random() % 2 == 0) {
          args = {"fetch", files.begin()->first, "-o", (out / "one.dat").string()};
          destination(out / "one.dat", files.begin()->second);
        } else {
          args = {"fetch"};
          for (const auto& [name, content] : files) {
            args.push_back(name);
            destination(out / name, content);
          }
          args.insert(args.end(), {"-C", out.string()});
        }
        break;
      case Job::Send:
        args = {"send"};
        for (const auto& [name, content] : files) {
          WriteFile(local / name, content);
          args.push_back(name);
          organiser_before[name] = old_bytes();
          if (organiser_before[name]) WriteFile(root / name, *organiser_before[name]);
        }
        break;
      case Job::Backup:
        for (const auto& [name, content] : files) WriteFile(root / name, content);
        args = {"backup", (out / "org.bak").string()};
        destination(out / "org.bak", backup);  // the listing's order is the names' order
        break;
      case Job::Restore:
        WriteFile(local / "org.bak", backup);
        args = {"restore", "org.bak"};
        for (const auto& [name, content] : files) {
          organiser_before[name] = old_bytes();
          if (organiser_before[name]) WriteFile(root / name, *organiser_before[name]);
        }
        break;
      case Job::Extract:
        WriteFile(local / "org.bak", backup);
        args = {"backup-extract", "org.bak", "--all", "-C", out.string()};
        for (const auto& [name, content] : files) destination(out / name, content);
        break;
      case Job::Wait:
        pushed = files.begin()->first;
        WriteFile(root / pushed, files.begin()->second);
        args = {"wait", (out / "got.dat").string()};
        destination(out / "got.dat", files.begin()->second);
        break;
    }

    std::vector<std::string> sim_args{"--unpaced", "--seed", std::to_string(random() % 1000000 + 1)};
    if (keep_) sim_args.insert(sim_args.end(), {"--trace", (dir / "sim.trace").string()});
    tidelnk::test::SimProcess sim(sim_, root, sim_args);
    for (const auto& f : plan.faults) sim.Control("fault " + f);
    std::vector<std::string> full_args = {"--device", sim.device()};
    if (keep_) full_args.push_back("--trace");
    full_args.insert(full_args.end(), args.begin(), args.end());
    const rlim_t file_limit = plan.disk_bytes > 0 && !mounted ? plan.disk_bytes : 0;
    Companion organiser;
    if (plan.job == Job::Wait) {
      // The organiser sends the file once the tool is there; after a transfer that the faults
      // broke, once more without them; and when the tool still waits after that, Ctrl-C.
      organiser = [&sim, pushed](pid_t pid, const std::atomic<bool>& ended) {
        auto linger = [&](double seconds) {
          const auto until = Clock::now() + std::chrono::duration<double>(seconds);
          while (!ended && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        };
        auto push = [&] {
          for (int i = 0; i < 300 && !ended && sim.Control("push " + pushed).rfind("ok", 0) != 0; ++i) linger(0.05);
          linger(0.1);
          for (int i = 0; i < 6000 && !ended && sim.Control("activity") != "ok idle"; ++i) linger(0.02);
        };
        linger(0.02);
        push();
        linger(1);
        if (ended) return;
        sim.Control("fault clear");
        push();
        linger(12);  // the receiver gives up on a transfer after 10 s without progress
        if (!ended) ::kill(pid, SIGINT);
      };
    }
    const ToolRun run =
        RunTool(tool_, full_args, Environment(dir), local, plan.signals, out, file_limit, 180, organiser);
    if (keep_) WriteFile(dir / "tool.stderr", Bytes(run.err.begin(), run.err.end()));

    if (run.hung) return Violation("the tool did not end within 180 s");
    if (WIFSIGNALED(run.status)) return Violation("the tool was ended by signal " + std::to_string(WTERMSIG(run.status)));
    const int code = WEXITSTATUS(run.status);
    if (code == 127 || code == 126) return Violation("the tool could not be started");

    // What the tool says it wrote, by the lines that report a file written.
    auto said_written = [&](const fs::path& path) {
      const std::string name = path.filename().string();
      std::istringstream lines(run.err);
      for (std::string line; std::getline(lines, line);) {
        const bool reports = line.rfind("Fetched ", 0) == 0 || line.rfind("Wrote ", 0) == 0 ||
                             line.rfind("Backed up ", 0) == 0 || line.rfind("Received ", 0) == 0;
        if (reports && line.find(name) != std::string::npos) return true;
      }
      return false;
    };
    for (const Destination& d : destinations) {
      const std::optional<Bytes> now = ReadFile(d.path);
      if (code == 0) {
        if (now != d.wanted) return Violation("exit 0, but " + d.path.filename().string() + " does not hold its bytes");
        continue;
      }
      if (now == d.before) continue;
      if (now == d.wanted && said_written(d.path)) continue;
      if (now == d.wanted) return Violation("exit " + std::to_string(code) + ", but " + d.path.filename().string() + " was written without a word");
      return Violation("exit " + std::to_string(code) + ", and " + d.path.filename().string() + " is neither as before nor whole");
    }
    for (const auto& [name, before] : organiser_before) {
      const std::optional<Bytes> now = ReadFile(root / name);
      if (code == 0) {
        if (now != files[name]) return Violation("exit 0, but the organiser's " + name + " does not hold its bytes");
        continue;
      }
      if (now != before && now != files[name]) return Violation("exit " + std::to_string(code) + ", and the organiser's " + name + " is neither as before nor whole");
    }
    for (const fs::path& folder : {out, local}) {
      if (HasIncomplete(folder)) return Violation("a .tidelnk-incomplete- file was left in " + folder.filename().string());
    }
    for (const auto& entry : fs::directory_iterator(dir / "tmp")) {
      return Violation("a scratch file was left: " + entry.path().filename().string());
    }
    if (fs::exists(local / "organize.dir")) return Violation("the listing organize.dir was left in the current folder");

    // The organiser is left as a next run can use: nothing waits for a file that will not come.
    sim.Control("fault clear");
    const ToolRun next = RunTool(tool_, {"--device", sim.device(), "dir"}, Environment(dir), local, SignalPlan{}, out, 0, 60);
    if (next.hung || !WIFEXITED(next.status) || WEXITSTATUS(next.status) != 0) {
      return Violation("the next run on the same organiser failed: " + next.err.substr(0, 300));
    }
    if (code == 0) return {};
    return {Outcome::HonestFailure, std::to_string(code)};
  }

  fs::path work_;
  std::string tool_, sim_;
  bool keep_;
  bool private_mounts_;
};

struct Options : RunOptions {
  Options() { runs = 200; }
  std::string tool = TIDELNK_TOOL_PATH;
  std::string sim = TIDELNK_SIM_PATH;
};

// A mount namespace of the soak's own, where full disks are small tmpfs folders: as root,
// or in a user namespace where the system allows unprivileged ones.
bool PrivateMounts() {
  if (::geteuid() != 0) {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    std::ofstream("/proc/self/setgroups") << "deny";
    std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
    std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
  } else if (::unshare(CLONE_NEWNS) != 0) {
    return false;
  }
  return ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

Counts RunShare(const Options& options, uint64_t first, uint64_t count, const fs::path& work) {
  Soak soak(work, options.tool, options.sim, options.keep, PrivateMounts());
  Counts counts;
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t seed = first + i;
    Plan plan;
    const Outcome outcome = soak.Run(seed, plan);
    Tally(counts, seed, outcome, [&] { return plan.Describe(); });
  }
  return counts;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    if (TakeRunOption(argc, argv, i, options)) continue;
    const std::string arg = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : ""; };
    if (arg == "--tool") {
      options.tool = next();
    } else if (arg == "--sim") {
      options.sim = next();
    } else {
      std::fprintf(stderr, "usage: tool_soak [--runs N] [--seed S] [--jobs N] [--keep] [--tool PATH] [--sim PATH]\n");
      return 2;
    }
  }
  std::printf("tool soak: seed %llu, %llu runs in %d jobs, %s\n", static_cast<unsigned long long>(options.seed),
              static_cast<unsigned long long>(options.runs), options.jobs, options.tool.c_str());
  std::fflush(stdout);
  const fs::path work = fs::temp_directory_path() / ("tidelnk-tool-soak-" + std::to_string(::getpid()));
  fs::create_directories(work);
  const auto start = Clock::now();
  bool all_kept = true;
  const Counts totals = tidelnk::soak::RunInJobs(
      options.runs, options.seed, options.jobs, work,
      [&](uint64_t first, uint64_t count, const fs::path& folder) { return RunShare(options, first, count, folder); },
      all_kept);
  if (!options.keep) fs::remove_all(work);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("tool soak: %llu runs in %.0f s: %llu successes, %llu honest failures, %llu violations\n",
              static_cast<unsigned long long>(totals.Runs()), seconds, static_cast<unsigned long long>(totals.successes),
              static_cast<unsigned long long>(totals.failures), static_cast<unsigned long long>(totals.violations));
  return all_kept ? 0 : 1;
}
