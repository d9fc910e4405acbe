// What the two soaks share: their files, random bytes, and the running of many runs in
// processes of their own, each run numbered from the soak's seed, with the counts of
// their outcomes gathered at the end.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
