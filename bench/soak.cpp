// The soak: many transfers through libtidelnk.so and tidelnk-sim, each with
// random faults on the line from a seed it prints, and checks of what every
// transfer promises: a success delivered every byte exactly, a failure says
// so with its result code, a backup file holds only whole images, no scratch
// file is left behind, and no call outlasts the time-outs it is built from.
//
//   soak [--runs N] [--seed S] [--jobs N] [--keep]
//
// Each run has a seed of its own (the soak's seed plus the run's number), so one
// violation is repeated with --runs 1 --seed THAT, and --keep keeps its folder with the
// packet traces of both sides.  Exit status 0 when no run broke a promise.  One file,
// longer than most, because every kind of transfer shares the run's set-up and checks.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "soak_runs.h"
#include "support/file_image.h"
#include "support/sim_process.h"
#include "tidelnk/tidelnk.h"
#include "tidelnk/tidelnk_ext.h"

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

// ---------------------------------------------------------------------------
// Files and images


int HexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The images of a backup file, cut by their headers; nullopt when it is not a clean
// sequence of whole images.  Written apart from the library's own reader, so that the
// check does not share its faults.
std::optional<std::vector<std::pair<std::string, Bytes>>> Images(const Bytes& backup) {
  std::vector<std::pair<std::string, Bytes>> images;
  size_t at = 0;
  while (at < backup.size()) {
    size_t blank = at;
    while (blank < backup.size() && blank - at < 20 && backup[blank] != ' ') ++blank;
    if (blank >= backup.size() || backup[blank] != ' ' || blank == at || blank + 7 > backup.size()) return std::nullopt;
    uint32_t length = 0;
    for (int pair = 2; pair >= 0; --pair) {
      const int high = HexValue(backup[blank + 1 + 2 * pair]), low = HexValue(backup[blank + 2 + 2 * pair]);
      if (high < 0 || low < 0) return std::nullopt;
      length = (length << 8) | static_cast<uint32_t>(high * 16 + low);
    }
    const size_t content = blank + 7;
    if (content + length + 1 > backup.size()) return std::nullopt;
    images.emplace_back(std::string(backup.begin() + static_cast<long>(at), backup.begin() + static_cast<long>(blank)),
                        Bytes(backup.begin() + static_cast<long>(content),
                              backup.begin() + static_cast<long>(content + length)));
    at = content + length + 1;
  }
  return images;
}

// ---------------------------------------------------------------------------
// Faults

struct Scenario {
  std::string kind;
  std::vector<std::string> faults;
  std::string Describe() const {
    std::string text = kind;
    for (const auto& f : faults) text += " " + f;
    return text;
  }
};

// A random fault of the organiser's grammar, falling within the first `packets` data
// packets each way.
std::string RandomFault(std::mt19937_64& random, int packets) {
  auto n = [&] { return std::to_string(1 + random() % static_cast<unsigned>(std::max(packets, 1) + 1)); };
  switch (random() % 17) {
    case 0: return "corrupt@" + n();
    case 1: return "drop@" + n();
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
    case 12: return random() % 4 == 0 ? "silent@" + n() : "corrupt@" + n();  // silence is slow: rarer
    case 13: return "chunk:" + std::to_string(1 + random() % 64) + ":" + std::to_string(random() % 6);
    case 14: return "noise:" + std::to_string(random() % 12);
    case 15: return "startnoise:" + std::to_string(1 + random() % 6);
    default: return "split:" + std::to_string(random() % 100000);
  }
}

size_t RandomSize(std::mt19937_64& random) {
  switch (random() % 8) {
    case 0: return random() % 3;                     // empty and tiny
    case 1: return 512 * (1 + random() % 4);         // whole blocks
    case 2: return 66000 + random() % 5000;          // over 64 KiB
    default: return random() % 3000;
  }
}

// ---------------------------------------------------------------------------
// One run


// The time a call may take, from the time-outs it is made of, with room for a slow machine.
double Bound(const std::string& kind, size_t blocks) {
  // A ping gives up after 10 s (its last ENQ waits 2 s more); a block is tried twice, each
  // try a 3 s wait and a ping after it; a receive ends after 10 s without progress.
  const double send = 12 + 2 * 15.1 + static_cast<double>(blocks) * 18.2 + 2;
  const double receive = 2 * 15.1 + 12 + 7 + 2 + static_cast<double>(blocks + 1) * 16;
  if (kind == "send-data" || kind == "send-image") return send + 5;
  if (kind == "answer") return receive + 5;
  return 36 + 12 + receive * static_cast<double>(blocks + 2) + 5;  // backup and restore: per file
}

// The library's packet trace as lines of time, direction, outcome and bytes in hex.
void TraceTo(int16_t direction, const uint8_t* bytes, uint16_t count, uint8_t outcome, void* user) {
  auto* out = static_cast<std::FILE*>(user);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
  std::fprintf(out, "%.1f %s %3u:", ms, direction == 0 ? "->" : "<-", outcome);
  for (uint16_t i = 0; i < count && i < 24; ++i) std::fprintf(out, " %02x", bytes[i]);
  std::fprintf(out, count > 24 ? " ... (%u bytes)\n" : "\n", count);
}

class Soak {
 public:
  Soak(fs::path work, std::string sim_path) : work_(std::move(work)), sim_path_(std::move(sim_path)) {}

  Outcome Run(uint64_t seed, Scenario& scenario) {
    std::mt19937_64 random(seed);
    const fs::path dir = work_ / ("run-" + std::to_string(seed));
    fs::remove_all(dir);
    fs::create_directories(dir / "organiser");
    fs::create_directories(dir / "tmp");
    fs::create_directories(dir / "config");
    ::setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    ::setenv("TIDELNK_CONFIG_DIR", (dir / "config").c_str(), 1);
    {
      std::ofstream ini(dir / "config" / "TIDELNK.INI");
      ini << "[Organizer]\nOrganizerModel=" << (random() % 2) << "\n";
    }

    static const char* const kinds[] = {"send-data", "send-image", "answer", "get", "get-twice", "backup", "restore"};
    scenario.kind = kinds[random() % std::size(kinds)];
    // A kept run keeps the library's packet trace too, beside the organiser's.
    std::FILE* trace = keep_ ? std::fopen((dir / "library.trace").c_str(), "w") : nullptr;
    if (trace != nullptr) IRSETTRACE(TraceTo, trace);
    Outcome outcome = RunKind(random, dir, scenario);
    IRCLOSE();
    if (trace != nullptr) {
      IRSETTRACE(nullptr, nullptr);
      std::fclose(trace);
    }
    sim_.reset();
    for (const auto& entry : fs::directory_iterator(dir / "tmp")) {
      outcome = Violation("scratch file left behind: " + entry.path().filename().string());
    }
    if (outcome.kind != Outcome::Violation || !keep_) fs::remove_all(dir);
    return outcome;
  }

  bool keep_ = false;

 private:
  void StartSim(const fs::path& root, uint64_t seed) {
    std::vector<std::string> options{"--unpaced", "--seed", std::to_string(seed % 1000000 + 1)};
    // A kept run keeps the organiser's packet trace beside its files.
    if (keep_) options.insert(options.end(), {"--trace", (root.parent_path() / "sim.trace").string()});
    sim_ = std::make_unique<tidelnk::test::SimProcess>(sim_path_, root, options);
    ::setenv("TIDELNK_COM1", sim_->device().c_str(), 1);
  }

  // Arms the faults only once the organiser is ready: a connect and a listing first, so
  // that the faults fall on the transfer itself.
  void ArmFaults(const std::vector<std::string>& faults) {
    for (const auto& f : faults) sim_->Control("fault " + f);
  }

  // Runs `call` with a watch that presses Cancel once `seconds` have passed (IRGET waits
  // without a limit after an abandoned transfer), and tells how long the call took.
  static int16_t Timed(const std::function<int16_t()>& call, double seconds, double& took, bool& cancelled) {
    std::atomic<bool> done{false};
    cancelled = false;
    std::thread watch([&] {
      const auto until = Clock::now() + std::chrono::duration<double>(seconds);
      while (!done && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      while (!done) {
        cancelled = true;
        IRCANCEL();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
    });
    const auto start = Clock::now();
    const int16_t result = call();
    took = std::chrono::duration<double>(Clock::now() - start).count();
    done = true;
    watch.join();
    return result;
  }

  Outcome RunKind(std::mt19937_64& random, const fs::path& dir, Scenario& scenario) {
    const fs::path root = dir / "organiser";
    const std::string& kind = scenario.kind;
    const int fault_count = static_cast<int>(random() % 4);
    auto choose_faults = [&](int packets) {
      for (int i = 0; i < fault_count; ++i) scenario.faults.push_back(RandomFault(random, packets));
    };

    if (kind == "send-data" || kind == "send-image") {
      const Bytes content = RandomBytes(random, RandomSize(random));
      const std::string name = "S" + std::to_string(random() % 100000) + ".DAT";
      const bool image = kind == "send-image";
      WriteFile(dir / "local", image ? ImageOf(name, content) : content);
      const size_t blocks = content.size() / 512 + 2;
      choose_faults(static_cast<int>(blocks));
      StartSim(root, random());
      if (IROPEN() != 1) return Violation("the link did not open on the sim");
      ArmFaults(scenario.faults);
      double took = 0;
      bool cancelled = false;
      const int16_t result = Timed(
          [&]() -> int16_t {
            const std::string command = image ? "FILE SEND S1:" + name : "DATA SEND";
            const int16_t sent = IRSENDCOMMAND(command.c_str(), 0);
            if (sent != 1) return sent;
            return IRSENDFILE((dir / "local").c_str(), image ? 2 : 0);
          },
          Bound(kind, blocks), took, cancelled);
      if (cancelled) return Violation("the send did not return within " + std::to_string(Bound(kind, blocks)) + " s");
      if (result == 1) {
        const auto stored = ReadFile(root / (image ? name : "DATA.BOX"));
        if (!stored || *stored != content) return Violation("a send reported as success stored other bytes");
        return {};
      }
      if (result != 0) return Violation("a send failed with result " + std::to_string(result));
      return {Outcome::HonestFailure, ""};
    }

    if (kind == "answer") {
      const Bytes content = RandomBytes(random, RandomSize(random));
      const std::string name = "A" + std::to_string(random() % 100000) + ".TXT";
      WriteFile(root / name, content);
      const size_t blocks = (content.size() + 30) / 512 + 1;
      choose_faults(static_cast<int>(blocks));
      StartSim(root, random());
      if (IROPEN() != 1) return Violation("the link did not open on the sim");
      ArmFaults(scenario.faults);
      WriteFile(dir / "answer", {'o', 'l', 'd'});
      double took = 0;
      bool cancelled = false;
      const std::string command = "FILE RECEIVE S1:" + name;
      const int16_t result =
          Timed([&] { return IRRECEIVEFILE(command.c_str(), (dir / "answer").c_str()); }, Bound(kind, blocks), took,
                cancelled);
      if (cancelled) return Violation("the fetch did not return within its time-outs");
      if (result == 1) {
        if (ReadFile(dir / "answer") != ImageOf(name, content)) return Violation("a fetch reported as success holds other bytes");
        return {};
      }
      if (result != 0) return Violation("a fetch failed with result " + std::to_string(result));
      return {Outcome::HonestFailure, ""};
    }

    if (kind == "get" || kind == "get-twice") {
      const Bytes first = RandomBytes(random, RandomSize(random));
      Bytes second = RandomBytes(random, RandomSize(random));
      if (second == first) second.push_back(0x5A);
      WriteFile(root / "FIRST.BIN", first);
      WriteFile(root / "SECOND.BIN", second);
      choose_faults(static_cast<int>(first.size() / 512 + 1));
      // Two transfers one after the other with different data: the first abandoned
      // part-way, the second whole.
      if (kind == "get-twice") scenario.faults.push_back("can-tx@" + std::to_string(2 + random() % (first.size() / 512 + 1)));
      StartSim(root, random());
      if (IROPEN() != 1) return Violation("the link did not open on the sim");
      ArmFaults(scenario.faults);
      sim_->Control("push FIRST.BIN");
      // The organiser: once its first transfer is over and IRGET still waits, the second
      // file without faults; once that is over too, Cancel (IRGET would wait for ever).
      std::atomic<bool> returned{false};
      bool cancelled = false;
      Clock::time_point cancel_at{};
      std::thread organiser([&] {
        auto wait_idle = [&](double seconds) {
          const auto until = Clock::now() + std::chrono::duration<double>(seconds);
          while (!returned && Clock::now() < until && sim_->Control("activity") != "ok idle") {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        };
        auto linger = [&](double seconds) {
          const auto until = Clock::now() + std::chrono::duration<double>(seconds);
          while (!returned && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        };
        wait_idle(120);
        linger(1);
        if (returned) return;
        sim_->Control("fault clear");
        for (int i = 0; i < 50 && !returned && sim_->Control("push SECOND.BIN").rfind("ok", 0) != 0; ++i) linger(0.1);
        wait_idle(120);
        linger(12);  // the receiver gives up on a transfer after 10 s without progress
        if (returned) return;
        cancelled = true;
        cancel_at = Clock::now();
        while (!returned) {
          IRCANCEL();
          linger(0.2);
        }
      });
      const int16_t result = IRGET((dir / "got").c_str());
      const auto end = Clock::now();
      returned = true;
      organiser.join();
      if (cancelled && end - cancel_at > std::chrono::seconds(3)) return Violation("IRGET went on after Cancel");
      if (result == 1) {
        const auto got = ReadFile(dir / "got");
        if (got != first && got != second) return Violation("a transfer reported as success holds other bytes");
        return {};
      }
      if (result != 0) return Violation("IRGET failed with result " + std::to_string(result));
      return {Outcome::HonestFailure, cancelled ? "cancelled" : ""};
    }

    // Backup and restore of a small organiser.
    std::map<std::string, Bytes> files;
    const int count = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < count; ++i) {
      files["F" + std::to_string(i) + "X" + std::to_string(random() % 1000) + ".DAT"] =
          RandomBytes(random, random() % 4 == 0 ? RandomSize(random) : random() % 1500);
    }
    size_t blocks = 0;
    for (const auto& [name, content] : files) blocks += content.size() / 512 + 1;
    choose_faults(static_cast<int>(blocks + 2 * files.size()));
    if (kind == "backup") {
      for (const auto& [name, content] : files) WriteFile(root / name, content);
    } else {
      Bytes backup;
      for (const auto& [name, content] : files) {
        const Bytes image = ImageOf(name, content);
        backup.insert(backup.end(), image.begin(), image.end());
      }
      WriteFile(dir / "backup", backup);
    }
    StartSim(root, random());
    if (IROPEN() != 1) return Violation("the link did not open on the sim");
    ArmFaults(scenario.faults);
    const fs::path cwd = fs::current_path();
    fs::current_path(dir);  // the backup leaves its listing in the current folder
    double took = 0;
    bool cancelled = false;
    const int16_t result = Timed(
        [&] { return kind == "backup" ? IRBACKUP((dir / "backup").c_str()) : IRRESTORE((dir / "backup").c_str()); },
        Bound(kind, blocks), took, cancelled);
    fs::current_path(cwd);
    if (cancelled) return Violation(kind + " did not return within its time-outs");
    if (kind == "backup") {
      const auto backup = ReadFile(dir / "backup");
      const auto images = backup ? Images(*backup) : std::nullopt;
      if (backup && !images) return Violation("the backup file holds part of an image");
      if (images) {
        for (const auto& [name, content] : *images) {
          if (files.count(name) == 0 || files[name] != content) return Violation("the backup holds a wrong image of " + name);
        }
      }
      if (result == 1) {
        if (!images || images->size() != files.size()) return Violation("a backup reported as success misses files");
        return {};
      }
    } else if (result == 1) {
      for (const auto& [name, content] : files) {
        if (ReadFile(root / name) != content) return Violation("a restore reported as success did not store " + name);
      }
      return {};
    }
    if (result != 0) return Violation(kind + " failed with result " + std::to_string(result));
    return {Outcome::HonestFailure, ""};
  }

  fs::path work_;
  std::string sim_path_;
  std::unique_ptr<tidelnk::test::SimProcess> sim_;
};

struct Options : RunOptions {
  Options() { runs = 100; }
};

// Runs `count` runs from `first` in this process and prints a line for each violation.
Counts RunShare(const Options& options, uint64_t first, uint64_t count, const fs::path& work, const char* sim_path) {
  ::setenv("TIDELNK_UI", "none", 1);
  ::setenv("TIDELNK_KEY_DIR", (work / "keys").c_str(), 1);
  Soak soak(work, sim_path);
  soak.keep_ = options.keep;
  Counts counts;
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t seed = first + i;
    Scenario scenario;
    const Outcome outcome = soak.Run(seed, scenario);
    Tally(counts, seed, outcome, [&] { return scenario.Describe(); });
  }
  return counts;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    if (!TakeRunOption(argc, argv, i, options)) {
      std::fprintf(stderr, "usage: soak [--runs N] [--seed S] [--jobs N] [--keep]\n");
      return 2;
    }
  }
  std::printf("soak: seed %llu, %llu runs in %d jobs\n", static_cast<unsigned long long>(options.seed),
              static_cast<unsigned long long>(options.runs), options.jobs);
  std::fflush(stdout);
  const fs::path work = fs::temp_directory_path() / ("tidelnk-soak-" + std::to_string(::getpid()));
  fs::create_directories(work);

  bool all_kept = true;
  const Counts totals = tidelnk::soak::RunInJobs(
      options.runs, options.seed, options.jobs, work,
      [&](uint64_t first, uint64_t count, const fs::path& folder) {
        return RunShare(options, first, count, folder, TIDELNK_SIM_PATH);
      },
      all_kept);
  if (!options.keep) fs::remove_all(work);
  std::printf("soak: %llu runs: %llu successes, %llu honest failures, %llu violations\n",
              static_cast<unsigned long long>(totals.Runs()), static_cast<unsigned long long>(totals.successes),
              static_cast<unsigned long long>(totals.failures), static_cast<unsigned long long>(totals.violations));
  return all_kept ? 0 : 1;
}
