// Scale: the tidelnk tool backs up an organiser of many files through tidelnk-sim
// (unpaced) and restores the backup onto an empty one, for 4 MiB in 250 files and
// 16 MiB in 1,000 files.  Prints each run's time and the tool's peak resident size, and
// the ratio of the times: memory must not grow with the data, and time only linearly.
//
//   scale_bench [--quick]      (--quick: 1 MiB in 62 files and 4 MiB in 250)
#include <fcntl.h>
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

// Measuring mode: runs the program of `argv` in a child of its own and writes that child's
// peak resident size in KiB and its exit status to descriptor 3.  The bench starts this mode as a fresh
// program, so the tool's figure never includes the bench's memory (the files made for the
// run): a child started by posix_spawn shares its parent's memory until it execs, and the
// kernel counts that shared peak as the child's.
constexpr int ReportFd = 3;

int MeasureChild(char** argv) {
  if (::fcntl(ReportFd, F_SETFD, FD_CLOEXEC) != 0) return 1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execv(argv[0], argv);
    ::_exit(127);
  }
  if (pid < 0) return 1;
  rusage usage{};
  int status = 0;
  if (::wait4(pid, &status, 0, &usage) != pid) return 1;
  ::dprintf(ReportFd, "%ld %d\n", usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  return 0;
}

// Runs the tool with `args` through this program's measuring mode; its time, peak
// resident size and exit status.
Measured RunTool(const std::string& self, const std::vector<std::string>& args) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
  std::vector<std::string> copy = {self, "--measure-child"};
  copy.insert(copy.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], ReportFd);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  Measured measured;
  if (spawned == 0) {
    std::string report;
    char buffer[64];
    ssize_t n;
    while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) report.append(buffer, static_cast<size_t>(n));
    ::waitpid(pid, nullptr, 0);
    measured.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (std::sscanf(report.c_str(), "%ld %d", &measured.peak_kib, &measured.status) != 2) measured.status = -1;
  }
  ::close(pipe_fds[0]);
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

void Run(const std::string& self, const fs::path& work, const Scale& scale, double& backup_seconds, double& restore_seconds) {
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
    backed_up = RunTool(self, {TIDELNK_TOOL_PATH, "--device", sim.device(), "--ui", "none", "--quiet", "backup", backup});
  }
  {
    tidelnk::test::SimProcess sim(TIDELNK_SIM_PATH, empty, {"--unpaced"});
    restored = RunTool(self, {TIDELNK_TOOL_PATH, "--device", sim.device(), "--ui", "none", "--quiet", "restore", backup});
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
  if (argc > 2 && std::string(argv[1]) == "--measure-child") return MeasureChild(argv + 2);
  const std::string self = fs::canonical("/proc/self/exe").string();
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
  Run(self, work, small, small_backup, small_restore);
  Run(self, work, large, large_backup, large_restore);
  std::printf("4x the bytes took %.2fx the time to back up and %.2fx to restore (linear: 4.00x)\n",
              large_backup / small_backup, large_restore / small_restore);
  fs::remove_all(work);
  return 0;
}
