// A backup and a restore of the sample organiser through tidelnk-sim at 9600
// baud, each beside the line-rate bound for the bytes that crossed the line
// (every packet both ways, 11 bits a byte), and the time per file beyond it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/sim_process.h"
#include "tidelnk/tidelnk.h"
#include "tidelnk/tidelnk_ext.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double Baud = 9600.0;
constexpr double BitsPerByte = 11.0;  // start bit, 8 data bits, parity bit, stop bit
constexpr double ControlPacket = 8.0;
constexpr double DataPacketFrame = 17.0;  // header and checksum around the data
// The sim announces an answer 20 ms after the ACK of its query.
constexpr double OrganiserTurnaroundMs = 20.0;

double LineSeconds(double bytes) { return bytes * BitsPerByte / Baud; }

struct LineBytes {
  double sent = 0;
  double received = 0;
};

void Count(int16_t direction, const uint8_t*, uint16_t count, uint8_t, void* user) {
  auto& line = *static_cast<LineBytes*>(user);
  (direction == 0 ? line.sent : line.received) += count;
}

std::vector<char> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Run {
  const char* what = "";
  double seconds = 0;
  LineBytes line;
  bool ok = false;
};

// Times `operation` with every byte on the line counted.
template <typename Operation>
Run Measure(const char* what, Operation operation) {
  Run run;
  run.what = what;
  IRSETTRACE(Count, &run.line);
  const auto start = Clock::now();
  run.ok = operation() == 1;
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  IRSETTRACE(nullptr, nullptr);
  return run;
}

// The packets of one file's command exchange beside its data: for a fetch, the ping (ENQ,
// SYN), the command and its ACK, the organiser's ENQ and the SYN, and the last ACK; a send
// pings once more before its blocks.
double CommandPacketsMs(size_t command_length, int control_packets) {
  return 1000.0 * LineSeconds(DataPacketFrame + static_cast<double>(command_length) + 1 + control_packets * ControlPacket);
}

double Bound(const Run& run) { return LineSeconds(run.line.sent + run.line.received); }

// `shared_idle` seconds of the run beyond the bound are not the files' own (the backup's
// connecting and listing).
void Print(const Run& run, size_t files, double command_ms, double shared_idle = 0) {
  const double bound = Bound(run);
  const double per_file_ms = 1000.0 * (run.seconds - bound - shared_idle) / static_cast<double>(files);
  std::printf("%-16s %7.2f s for %6.0f bytes on the line (%6.0f sent, %6.0f received); bound %7.2f s, "
              "%5.2f%% above it; %6.1f ms a file beyond the bound (the command's own packets take %5.1f ms, "
              "the organiser's turnaround %4.1f ms)\n",
              run.what, run.seconds, run.line.sent + run.line.received, run.line.sent, run.line.received, bound,
              100.0 * (run.seconds - bound) / bound, per_file_ms, command_ms, OrganiserTurnaroundMs);
}

}  // namespace

int main(int argc, char** argv) {
  // --unpaced checks the run quickly; the figures are those of the paced run.
  const bool paced = !(argc > 1 && std::string(argv[1]) == "--unpaced");
  const fs::path work = fs::temp_directory_path() / ("tidelnk-backup-bench-" + std::to_string(::getpid()));
  fs::create_directories(work / "config");
  fs::create_directories(work / "tmp");
  ::setenv("TIDELNK_CONFIG_DIR", (work / "config").c_str(), 1);
  ::setenv("TIDELNK_KEY_DIR", (work / "keys").c_str(), 1);
  ::setenv("TIDELNK_UI", "none", 1);
  ::setenv("TMPDIR", (work / "tmp").c_str(), 1);
  fs::current_path(work);  // the backup's listing lands here
  const std::vector<std::string> sim_args = paced ? std::vector<std::string>{} : std::vector<std::string>{"--unpaced"};

  const fs::path full = work / "full";
  fs::copy(TIDELNK_SAMPLE_DIR, full);
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(full)) files += entry.is_regular_file() ? 1 : 0;

  Run prelude, backup, restore;
  {
    tidelnk::test::SimProcess sim(TIDELNK_SIM_PATH, full, sim_args);
    ::setenv("TIDELNK_COM1", sim.device().c_str(), 1);
    IROPEN();
    IRSETMODEL(0);
    // What a backup does before its first file, on its own.
    prelude = Measure("connect and list", [&] {
      return IRCONNECT() == 1 && IRDIR("S1:", (work / "listing").c_str()) == 1 ? 1 : 0;
    });
    backup = Measure("backup", [&] { return IRBACKUP((work / "sample.bak").c_str()); });
    IRCLOSE();
  }
  const fs::path empty = work / "empty";
  fs::create_directories(empty);
  {
    tidelnk::test::SimProcess sim(TIDELNK_SIM_PATH, empty, sim_args);
    ::setenv("TIDELNK_COM1", sim.device().c_str(), 1);
    IROPEN();
    restore = Measure("restore", [&] { return IRRESTORE((work / "sample.bak").c_str()); });
    IRCLOSE();
  }
  bool same = true;
  for (const auto& entry : fs::directory_iterator(full)) {
    same = same && ReadAll(entry.path()) == ReadAll(empty / entry.path().filename());
  }

  std::printf("%zu files of the sample organiser, %s, IQ/ZQ command set\n", files,
              paced ? "9600 baud, 11 bits a byte" : "unpaced (figures not at the line rate)");
  std::printf("%-16s %7.2f s for %6.0f bytes on the line; bound %7.2f s\n", "connect and list", prelude.seconds,
              prelude.line.sent + prelude.line.received, Bound(prelude));
  // "FILE RECEIVE S1:" or "FILE SEND S1:" and a name of about 10 characters.
  Print(backup, files, CommandPacketsMs(26, 5), prelude.seconds - Bound(prelude));
  Print(restore, files, CommandPacketsMs(23, 6));
  std::printf("(a backup's time per file leaves out its connecting and listing, shown apart above; the time a\n"
              " file includes the port's quiet time of about 3 ms before each block is handed on)\n");
  fs::current_path(work.parent_path());
  fs::remove_all(work);
  if (!prelude.ok || !backup.ok || !restore.ok || !same) {
    std::printf("the backup or the restore failed: figures are not valid\n");
    return 1;
  }
  return 0;
}
