// Payload throughput of sending and receiving a 64 KiB file through
// tidelnk-sim at the real line rate, beside the bound that the protocol
// allows there, and the library's per-block cost when the line is unpaced.
// On Windows it runs under Wine through tests/win32/sim_relay.py, which serves
// the sim (bench/wine_link_bench runs it so).
#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tidelnk/tidelnk.h"
#if defined(_WIN32)
#include "support/relayed_sim.h"
#else
#include "support/sim_process.h"
#endif

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double Baud = 9600.0;
constexpr double BitsPerByte = 11.0;  // start bit, 8 data bits, parity bit, stop bit
// 512 payload bytes plus the 17 bytes of header and checksum that frame them.
constexpr double DataPacket = 529.0;          // a full block on the wire
constexpr double AckPacket = 8.0;
constexpr double BlockPayload = 512.0;

// One block costs its own packet and the ACK that answers it, as the next block waits for that
// ACK: 537 bytes of 11 bits are 5907 bits, 0.615 s at 9600 baud, so 512 payload bytes a block give
// about 832.1 bytes/s.
double LineRateBound() { return BlockPayload / ((DataPacket + AckPacket) * BitsPerByte / Baud); }

// The factor 131 is odd, so each run of 256 bytes holds every byte value once (17, 148, 23, ...),
// control codes included.
void WriteFile(const fs::path& path, size_t size) {
  std::vector<char> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + 17) & 0xFF);
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
}

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// CPU seconds of this process (the library and this program; the sim is another process).
double CpuSeconds() {
#if defined(_WIN32)
  FILETIME created, ended, kernel, user;
  ::GetProcessTimes(::GetCurrentProcess(), &created, &ended, &kernel, &user);
  // FILETIME holds 100 ns units in two 32-bit halves, hence the division by 1e7. The high half is
  // widened before the shift, because shifting a 32-bit value by 32 is undefined.
  const auto ticks = [](const FILETIME& t) { return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
  return static_cast<double>(ticks(kernel) + ticks(user)) / 1e7;
#else
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
#endif
}

void SetEnv(const char* name, const std::string& value) {
#if defined(_WIN32)
  ::_putenv_s(name, value.c_str());
#else
  ::setenv(name, value.c_str(), 1);
#endif
}

#if defined(_WIN32)
using Sim = tidelnk::test::RelayedSim;
// The relay picks the organiser's folder itself, so the path asked for is ignored here.
fs::path RootOf(const Sim& sim, const fs::path&) { return sim.root(); }
void UseDevice(const Sim&) {}  // the relay has named it in TIDELNK_COM1
int ProcessId() { return static_cast<int>(::GetCurrentProcessId()); }
#else
using Sim = tidelnk::test::SimProcess;
fs::path RootOf(const Sim&, const fs::path& root) { return root; }
void UseDevice(const Sim& sim) { SetEnv("TIDELNK_COM1", sim.device()); }
int ProcessId() { return static_cast<int>(::getpid()); }
#endif

struct Run {
  double send_seconds = 0;
  double receive_seconds = 0;
  double send_cpu = 0;
  double receive_cpu = 0;
  // Starts true so that a Run left at its defaults, as when the paced runs are skipped, passes the
  // final check in main.
  bool ok = true;
};

// Sends a file and then receives the same bytes over one sim session. Each step clears ok unless
// it returns 1, but the later steps still run.
Run Measure(const fs::path& work, const std::string& name, size_t size, const std::vector<std::string>& sim_args) {
  Run run;
  Sim sim(TIDELNK_SIM_PATH, work / ("root-" + name), sim_args);
  const fs::path root = RootOf(sim, work / ("root-" + name));
  // The device has to be named before IROPEN, since every Measure starts a sim of its own.
  UseDevice(sim);
  IROPEN();
  const fs::path local = work / (name + ".bin");
  WriteFile(local, size);

  run.ok &= IRSENDCOMMAND("DATA SEND", 0) == 1;
  // The clocks start after the DATA SEND command, so its exchange is not part of the send figures.
  auto start = Clock::now();
  double cpu = CpuSeconds();
  run.ok &= IRSENDFILE(local.string().c_str(), 0) == 1;
  run.send_seconds = Seconds(start);
  run.send_cpu = CpuSeconds() - cpu;

  fs::copy_file(local, root / "PUSH.BIN", fs::copy_options::overwrite_existing);
  // The push is ordered before IRGET because IRGET blocks until a transfer arrives; the copy and
  // this order stay outside the timing.
  sim.Control("push PUSH.BIN");
  start = Clock::now();
  cpu = CpuSeconds();
  run.ok &= IRGET((work / (name + ".got")).string().c_str()) == 1;
  run.receive_seconds = Seconds(start);
  run.receive_cpu = CpuSeconds() - cpu;
  // Closes the link while the sim still runs; the sim ends only when this function returns.
  IRCLOSE();
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  // --unpaced-only skips the line-rate runs, which take close to three minutes.
  const bool paced_runs = !(argc > 1 && std::string(argv[1]) == "--unpaced-only");
  // The process id keeps benches that run at the same time in separate folders.
  const fs::path work = fs::temp_directory_path() / ("tidelnk-bench-" + std::to_string(ProcessId()));
  fs::create_directories(work / "config");
  SetEnv("TIDELNK_CONFIG_DIR", (work / "config").string());
  SetEnv("TIDELNK_KEY_DIR", (work / "keys").string());
  SetEnv("TIDELNK_UI", "none");

  // 128 full blocks, about 78.8 s each way at the bound.
  constexpr size_t File = 64 * 1024;
  const double bound = LineRateBound();
  std::printf("line-rate bound at 9600 baud, 11 bits a byte, 529-byte blocks and 8-byte ACKs: %.1f bytes/s\n", bound);

  Run paced;
  if (paced_runs) {
    paced = Measure(work, "PACED", File, {});
    const double send_rate = File / paced.send_seconds;
    const double receive_rate = File / paced.receive_seconds;
    std::printf("send    64 KiB at the line rate: %6.2f s, %6.1f bytes/s, %5.2f%% of the bound\n", paced.send_seconds,
                send_rate, 100.0 * send_rate / bound);
    std::printf("receive 64 KiB at the line rate: %6.2f s, %6.1f bytes/s, %5.2f%% of the bound\n",
                paced.receive_seconds, receive_rate, 100.0 * receive_rate / bound);
    std::printf("CPU of the library while paced: sending %.2f%% of a core, receiving %.2f%%\n",
                100.0 * paced.send_cpu / paced.send_seconds, 100.0 * paced.receive_cpu / paced.receive_seconds);
  }

  constexpr size_t UnpacedFile = 1024 * 1024;
  const Run unpaced = Measure(work, "FAST", UnpacedFile, {"--unpaced"});
  // 1 MiB fills 2048 blocks and the count adds one, so the totals are divided by 2049.
  const double blocks = static_cast<double>(UnpacedFile / 512 + 1);
  std::printf("unpaced, 1 MiB, a block: sending %.1f us of time and %.1f us of the library's CPU, "
              "receiving %.1f us of time and %.1f us of CPU\n",
              1e6 * unpaced.send_seconds / blocks, 1e6 * unpaced.send_cpu / blocks,
              1e6 * unpaced.receive_seconds / blocks, 1e6 * unpaced.receive_cpu / blocks);

  // Comes before the check so that a failed run leaves no folder behind either.
  fs::remove_all(work);
  if (!paced.ok || !unpaced.ok) {
    std::printf("a transfer failed: figures are not valid\n");
    return 1;
  }
  return 0;
}
