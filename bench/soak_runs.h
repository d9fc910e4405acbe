// What the two soaks share: their files, random bytes, their options, the outcome of a run
// and its tally, and the running of many runs in
// processes of their own, each run numbered from the soak's seed, with the counts of
// their outcomes gathered at the end.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace tidelnk::soak {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

inline void WriteFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

// The bytes of a regular file; nullopt when there is none at `path`.
inline std::optional<Bytes> ReadFile(const fs::path& path) {
  std::error_code error;
  if (!fs::is_regular_file(fs::symlink_status(path, error))) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline Bytes RandomBytes(std::mt19937_64& random, size_t size) {
  Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// What came of the runs: successes, honest failures and violations.
struct Counts {
  uint64_t successes = 0, failures = 0, violations = 0;
  uint64_t Runs() const { return successes + failures + violations; }
};

// What came of one run; `why` says what promise a violation broke.
struct Outcome {
  enum Kind { Success, HonestFailure, Violation } kind = Success;
  std::string why;
};

inline Outcome Violation(std::string why) { return {Outcome::Violation, std::move(why)}; }

// Counts `outcome` of the run `seed`, and prints a line for a violation, with what
// `describe()` says of the run.
template <typename Describe>
void Tally(Counts& counts, uint64_t seed, const Outcome& outcome, const Describe& describe) {
  switch (outcome.kind) {
    case Outcome::Success: ++counts.successes; break;
    case Outcome::HonestFailure: ++counts.failures; break;
    case Outcome::Violation:
      ++counts.violations;
      std::printf("violation: seed %llu (%s): %s\n", static_cast<unsigned long long>(seed), describe().c_str(),
                  outcome.why.c_str());
      std::fflush(stdout);
      break;
  }
}

// The options of both soaks: --runs N, --seed S (default: from the clock), --jobs N, --keep.
struct RunOptions {
  uint64_t runs;
  uint64_t seed = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) % 1000000000;
  int jobs = 1;
  bool keep = false;
};

// Takes argv[i], with its value after it, when it is one of RunOptions'; false for another.
inline bool TakeRunOption(int argc, char** argv, int& i, RunOptions& options) {
  const std::string arg = argv[i];
  auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : ""; };
  if (arg == "--runs") {
    options.runs = std::strtoull(next(), nullptr, 10);
  } else if (arg == "--seed") {
    options.seed = std::strtoull(next(), nullptr, 10);
  } else if (arg == "--jobs") {
    options.jobs = std::max(1, std::atoi(next()));
  } else if (arg == "--keep") {
    options.keep = true;
  } else {
    return false;
  }
  return true;
}

// One process's share of the runs: `count` runs from the seed `first`, in `work`; what came
// of them.
using Share = std::function<Counts(uint64_t first, uint64_t count, const fs::path& work)>;

// Runs `runs` runs from `seed` in `jobs` processes (the library has one link a process), each
// with a folder of its own under `work`, and adds up their counts.  `all_kept` is false when
// a process crashed or a run broke a promise.
inline Counts RunInJobs(uint64_t runs, uint64_t seed, int jobs, const fs::path& work, const Share& share_of,
                        bool& all_kept) {
  std::vector<pid_t> pids;
  const uint64_t share = (runs + static_cast<uint64_t>(jobs) - 1) / static_cast<uint64_t>(jobs);
  for (int j = 0; j < jobs; ++j) {
    const uint64_t first = seed + static_cast<uint64_t>(j) * share;
    const uint64_t count = std::min(share, runs - std::min(runs, static_cast<uint64_t>(j) * share));
    if (count == 0) break;
    const fs::path folder = work / ("job-" + std::to_string(j));
    const pid_t pid = ::fork();
    if (pid == 0) {
      fs::create_directories(folder);
      const Counts counts = share_of(first, count, folder);
      std::ofstream(folder / "counts") << counts.successes << " " << counts.failures << " " << counts.violations << "\n";
      std::_Exit(counts.violations == 0 ? 0 : 1);
    }
    pids.push_back(pid);
  }
  all_kept = true;
  Counts totals;
  for (size_t j = 0; j < pids.size(); ++j) {
    int status = 0;
    ::waitpid(pids[j], &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) all_kept = false;
    if (WIFSIGNALED(status)) std::printf("job %zu ended by signal %d: a crash\n", j, WTERMSIG(status));
    std::ifstream in(work / ("job-" + std::to_string(j)) / "counts");
    Counts counts;
    in >> counts.successes >> counts.failures >> counts.violations;
    totals.successes += counts.successes;
    totals.failures += counts.failures;
    totals.violations += counts.violations;
  }
  return totals;
}

}  // namespace tidelnk::soak
