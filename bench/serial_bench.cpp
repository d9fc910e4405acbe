// Figures of the serial port on a pseudo-terminal: the CPU an idle wait costs, and
// the delay from the last byte of a burst to its receive notification.
//
//   serial_bench [idle-seconds] [runs]      (defaults: 10 s, 50 runs)
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/comm.h"
#include "platform/event_loop.h"
#include "serial/cate.h"

namespace {

using Clock = std::chrono::steady_clock;

double CpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A write may accept only part of the burst, so the loop continues from `done`. Zero counts as
// failure too, or the loop could spin without progress.
bool WriteAll(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tidelnk;
  const double idle_seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 50;

  // O_NOCTTY keeps the terminal from becoming this process's controlling one; the slave end can be
  // opened only after grantpt and unlockpt.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    std::perror("pseudo-terminal");
    return 1;
  }
  char slave[128];
  if (::ptsname_r(master, slave, sizeof slave) != 0) return 1;
  // mkdtemp replaces the X's in place, hence the non-const string, and creates a new, empty
  // folder.
  std::string config = (std::filesystem::temp_directory_path() / "serial-bench-XXXXXX").string();
  if (::mkdtemp(config.data()) == nullptr) return 1;
  ::setenv("TIDELNK_CONFIG_DIR", config.c_str(), 1);
  ::setenv("TIDELNK_COM1", slave, 1);

  TCate port;
  port.SetPort(TPort::Com1);
  port.SetBaudRate(TBaudRate::___9600);
  port.SetParity(TParity::Odd);
  if (port.CommId() < 0) {
    std::fprintf(stderr, "cannot open %s: %d\n", slave, port.CommId());
    return 1;
  }
  std::printf("quiet time at 9600 baud, 8 data bits, odd parity, 1 stop bit: %u ms\n",
              platform::GetCommQuietTime(port.CommId()));

  // An idle wait on the open port.
  const double cpu_before = CpuSeconds();
  const auto wall_before = Clock::now();
  // The predicate is never true, so the wait runs its full time.
  platform::WaitFor(static_cast<uint32_t>(idle_seconds * 1000), [] { return false; });
  const double wall = std::chrono::duration<double>(Clock::now() - wall_before).count();
  const double cpu = CpuSeconds() - cpu_before;
  std::printf("idle wait: %.3f s wall, %.6f s CPU, %.4f %% of wall time (target < 1 %%)\n", wall, cpu,
              100.0 * cpu / wall);

  // Bursts from the far end, each written at once, to their notification.
  Clock::time_point notified;
  std::vector<uint16_t> counts;
  size_t received = 0;
  // Only the first notification of a burst sets the time, which relies on `counts` being cleared
  // before each run. `received` adds what Read returned, not the announced count.
  port.SetOnReceive([&](SerialPort& sender, uint16_t count) {
    if (counts.empty()) notified = Clock::now();
    counts.push_back(count);
    std::vector<uint8_t> buf(count);
    received += sender.Read(buf.data(), count);
  });
  int failures = 0;
  // The sizes of a full data packet and of an ACK.
  for (const size_t size : {size_t{529}, size_t{8}}) {
    std::vector<uint8_t> burst(size);
    for (size_t i = 0; i < size; ++i) burst[i] = static_cast<uint8_t>(i);
    std::vector<double> delays_ms;
    int split = 0;
    for (int run = 0; run < runs; ++run) {
      counts.clear();
      received = 0;
      if (!WriteAll(master, burst)) return 1;
      // Taken once the whole burst is written, so the write's own duration is not part of the
      // delay.
      const auto written = Clock::now();
      // Waits for the byte total, not for one notification, because a burst may arrive in parts,
      // such as 500 and 29 bytes. The delay of a split burst is still that of its first part.
      if (!platform::WaitFor(2000, [&] { return received >= size; })) {
        ++failures;
        continue;
      }
      delays_ms.push_back(std::chrono::duration<double, std::milli>(notified - written).count());
      if (counts.size() > 1) ++split;
      platform::WaitFor(20, [] { return false; });  // the line falls quiet between bursts
    }
    std::sort(delays_ms.begin(), delays_ms.end());
    // Covers a size whose bursts all timed out, and a run count of 0: there is no median or
    // maximum to take.
    if (delays_ms.empty()) continue;
    // With 50 delays the index is 25, the upper of the two middle values; the sort also puts the
    // maximum last.
    std::printf("%zu-byte burst, %zu runs: last byte to notification median %.2f ms, max %.2f ms (target < 5 ms); "
                "bursts split over several notifications: %d\n",
                size, delays_ms.size(), delays_ms[delays_ms.size() / 2], delays_ms.back(), split);
  }
  if (failures != 0) std::printf("bursts not received within 2 s: %d\n", failures);
  // The port lets go of the slave before the master closes, since closing a master hangs up its
  // slave.
  port.SetPort(TPort::NoPort);
  ::close(master);
  std::filesystem::remove_all(config);
  // Only missed bursts decide the exit status; the printed targets are not enforced.
  return failures == 0 ? 0 : 1;
}
