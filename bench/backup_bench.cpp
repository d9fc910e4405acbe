// A backup and a restore of the sample organiser through tidelnk-sim at 9600
// baud, each beside the line-rate bound for the bytes that crossed the line
// (every packet both ways, 11 bits a byte), and the time per file beyond it
// and beyond the organiser's turnaround; then a backup of 8 small files from an
// organiser that announces each answer in the write of its ACK, with the
// announcements counted (a lost one is repeated 2 s later).  The rest beyond
// the turnaround includes the substitute organiser's own wake-ups (about four
// an exchange); the library's reaction is timed apart from its packet trace.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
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
  int announcements = 0;  // ENQs from the organiser
  int queries = 0;        // commands sent as the last block
  // The library's reaction: from each read that recorded a reply to the packet it sent next.
  double reacting = 0;
  std::optional<Clock::time_point> replied;
};

void Count(int16_t direction, const uint8_t* bytes, uint16_t count, uint8_t outcome, void* user) {
  const auto now = Clock::now();
  auto& line = *static_cast<LineBytes*>(user);
  if (direction == 2) return;  // a note of the driver, not line bytes
  (direction == 0 ? line.sent : line.received) += count;
  if (direction == 1 && outcome != 0) line.replied = now;
  if (direction == 0 && line.replied) {
    line.reacting += std::chrono::duration<double>(now - *line.replied).count();
    line.replied.reset();
  }
  if (direction == 0 && outcome == 255 && count >= 10 && bytes[8] == 0xFF && bytes[9] == 0xFF) ++line.queries;
  if (direction != 1) return;
  for (uint16_t j = 2; j + 2 < count; ++j) {
    const bool control = bytes[j - 2] == 0 && bytes[j - 1] == 0 && bytes[j] == 0x96 && (bytes[j + 1] & 0xEF) == 0x82;
    if (control && bytes[j + 2] == 5) ++line.announcements;
  }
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
              "%6.2f%% of it; %6.1f ms a file beyond the bound, of which the organiser's turnaround is %4.1f ms "
              "and the rest %5.2f ms, the library's own reaction (from a reply read to its next packet) %5.2f ms "
              "(the command's own packets, in the bound, take %5.1f ms)\n",
              run.what, run.seconds, run.line.sent + run.line.received, run.line.sent, run.line.received, bound,
              100.0 * bound / (run.seconds - shared_idle), per_file_ms, OrganiserTurnaroundMs,
              per_file_ms - OrganiserTurnaroundMs, 1000.0 * run.line.reacting / static_cast<double>(files), command_ms);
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

  // An organiser that answers at once: each ENQ in the write of its query's ACK.
  const fs::path small = work / "small";
  fs::create_directories(small);
  for (int i = 1; i <= 8; ++i) {
    std::ofstream(small / ("NOTE" + std::to_string(i) + ".TXT")) << std::string(40 + 13 * i, static_cast<char>('a' + i));
  }
  Run at_once;
  {
    std::vector<std::string> args = sim_args;
    args.insert(args.end(), {"--fault", "enq-with-ack"});
    tidelnk::test::SimProcess sim(TIDELNK_SIM_PATH, small, args);
    ::setenv("TIDELNK_COM1", sim.device().c_str(), 1);
    IROPEN();
    IRSETMODEL(0);
    at_once = Measure("backup, at once", [&] { return IRBACKUP((work / "small.bak").c_str()); });
    IRCLOSE();
  }

  std::printf("%zu files of the sample organiser, %s, IQ/ZQ command set\n", files,
              paced ? "9600 baud, 11 bits a byte" : "unpaced (figures not at the line rate)");
  std::printf("%-16s %7.2f s for %6.0f bytes on the line; bound %7.2f s\n", "connect and list", prelude.seconds,
              prelude.line.sent + prelude.line.received, Bound(prelude));
  // "FILE RECEIVE S1:" or "FILE SEND S1:" and a name of about 10 characters.
  Print(backup, files, CommandPacketsMs(26, 5), prelude.seconds - Bound(prelude));
  Print(restore, files, CommandPacketsMs(23, 6));
  std::printf("%-16s %7.2f s for 8 small files from an organiser that sends its ENQ in its ACK's write: "
              "%d announcements for %d answers, %d repeated; bound %5.2f s\n",
              at_once.what, at_once.seconds, at_once.line.announcements, at_once.line.queries,
              at_once.line.announcements - at_once.line.queries, Bound(at_once));
  std::printf("(a backup's time per file leaves out its connecting and listing, shown apart above)\n");
  fs::current_path(work.parent_path());
  fs::remove_all(work);
  if (!prelude.ok || !backup.ok || !restore.ok || !same || !at_once.ok) {
    std::printf("the backup or the restore failed: figures are not valid\n");
    return 1;
  }
  return 0;
}
