// Scale: the tidelnk tool backs up an organiser of many files through tidelnk-sim
// (unpaced) and restores the backup onto an empty one, for 4 MiB in 250 files and
// 16 MiB in 1,000 files.  Prints each run's time and the tool's peak resident size, and
// the ratio of the times: memory must not grow with the data, and time only linearly.
//
//   scale_bench [--quick]      (--quick: 1 MiB in 62 files and 4 MiB in 250)
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "support/sim_process.h"

namespace fs = std::filesystem;
using Bytes = std::vector<char>;

namespace {

struct Measured {
  double seconds = 0;
  long peak_kib = 0;
  int status = -1;
};

// Runs the tool with `args`; its time and peak resident size.  Started with posix_spawn,
// so that the child never holds a copy of this program's memory (the files made for the
// run): its peak is the tool's own.
Measured RunTool(const std::vector<std::string>& args) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return {};
  Measured measured;
  rusage usage{};
  int status = 0;
  ::wait4(pid, &status, 0, &usage);
  measured.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  measured.peak_kib = usage.ru_maxrss;
  measured.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return measured;
}

// `count` files of `total` bytes in all, sizes varying around the mean.
std::vector<std::pair<std::string, Bytes>> MakeFiles(size_t count, size_t total, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::pair<std::string, Bytes>> files;
  size_t left = total;
  for (size_t i = 0; i < count; ++i) {
    const size_t mean = left / (count - i);
    const size_t size = i + 1 == count ? left : mean / 2 + random() % (mean + 1);
    Bytes content(size);
    for (auto& c : content) c = static_cast<char>(random());
    char name[32];
    std::snprintf(name, sizeof name, "F%04zu.DAT", i);
    files.emplace_back(name, std::move(content));
    left -= size;
  }
  return files;
}

bool SameFiles(const fs::path& root, const std::vector<std::pair<std::string, Bytes>>& files) {
  for (const auto& [name, content] : files) {
    std::ifstream in(root / name, std::ios::binary);
    const Bytes stored{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (stored != content) return false;
  }
  return true;
}

struct Scale {
  size_t files;
  size_t bytes;
};

void Run(const fs::path& work, const Scale& scale, double& backup_seconds, double& restore_seconds) {
  const fs::path full = work / ("full-" + std::to_string(scale.bytes));
  const fs::path empty = work / ("empty-" + std::to_string(scale.bytes));
  fs::create_directories(full);
  fs::create_directories(empty);
  const auto files = MakeFiles(scale.files, scale.bytes, static_cast<unsigned>(scale.bytes));
  for (const auto& [name, content] : files) {
    std::ofstream(full / name, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  const std::string backup = (work / ("organiser-" + std::to_string(scale.bytes) + ".bak")).string();

  Measured backed_up, restored;
  {
    tidelnk::test::SimProcess sim(TIDELNK_SIM_PATH, full, {"--unpaced"});
    backed_up = RunTool({TIDELNK_TOOL_PATH, "--device", sim.device(), "--ui", "none", "--quiet", "backup", backup});
  }
  {
    tidelnk::test::SimProcess sim(TIDELNK_SIM_PATH, empty, {"--unpaced"});
    restored = RunTool({TIDELNK_TOOL_PATH, "--device", sim.device(), "--ui", "none", "--quiet", "restore", backup});
  }
  const bool whole = backed_up.status == 0 && restored.status == 0 && SameFiles(empty, files);
  std::printf("%5.1f MiB in %4zu files: backup %6.1f s, peak %5.1f MiB; restore %6.1f s, peak %5.1f MiB; %s\n",
              static_cast<double>(scale.bytes) / (1 << 20), scale.files, backed_up.seconds,
              static_cast<double>(backed_up.peak_kib) / 1024, restored.seconds,
              static_cast<double>(restored.peak_kib) / 1024,
              whole ? "restored byte for byte" : "FAILED (exit codes or contents)");
  std::fflush(stdout);
  backup_seconds = backed_up.seconds;
  restore_seconds = restored.seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
  const fs::path work = fs::temp_directory_path() / ("tidelnk-scale-" + std::to_string(::getpid()));
  fs::create_directories(work / "config");
  ::setenv("TIDELNK_CONFIG_DIR", (work / "config").c_str(), 1);
  ::setenv("TIDELNK_KEY_DIR", (work / "keys").c_str(), 1);
  ::setenv("TMPDIR", work.c_str(), 1);
  std::ofstream(work / "config" / "TIDELNK.INI") << "[Organizer]\nOrganizerModel=0\n";

  const Scale small = quick ? Scale{62, 1 << 20} : Scale{250, 4 << 20};
  const Scale large = quick ? Scale{250, 4 << 20} : Scale{1000, 16 << 20};
  double small_backup = 0, small_restore = 0, large_backup = 0, large_restore = 0;
  Run(work, small, small_backup, small_restore);
  Run(work, large, large_backup, large_restore);
  std::printf("4x the bytes took %.2fx the time to back up and %.2fx to restore (linear: 4.00x)\n",
              large_backup / small_backup, large_restore / small_restore);
  fs::remove_all(work);
  return 0;
}
