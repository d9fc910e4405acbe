// IRCANCEL through libtidelnk.so with TIDELNK_UI=none, where it is the only
// way to stop an IRGET that waits: from a signal handler, and from an
// IRWATCHFD callback.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/sim_process.h"
#include "support/temp_folder.h"
#include "tidelnk/tidelnk.h"
#include "tidelnk/tidelnk_ext.h"

namespace tidelnk::test {
namespace {

void CancelOnSignal(int) { IRCANCEL(); }

void CancelOnReadable(int fd, int16_t, void*) {
  char c;
  (void)::read(fd, &c, 1);
  IRCANCEL();
}

TEST(CancelExport, StopsAWaitingGetFromASignalHandlerOrADescriptorCallback) {
  TempFolder dir("tidelnk-cancel-");
  ScopedEnv ui("TIDELNK_UI", "none");
  ScopedEnv config("TIDELNK_CONFIG_DIR", (dir.path() / "config").string());
  ScopedEnv keys("TIDELNK_KEY_DIR", (dir.path() / "keys").string());
  SimProcess sim(TIDELNK_SIM_PATH, dir.path() / "organiser", {"--unpaced"});
  ScopedEnv com1("TIDELNK_COM1", sim.device());
  ASSERT_EQ(IROPEN(), 1);

  struct sigaction handler {};
  handler.sa_handler = CancelOnSignal;
  ::sigemptyset(&handler.sa_mask);
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGUSR1, &handler, &before), 0);
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  const int32_t watch = IRWATCHFD(pipe_fds[0], IR_FD_READABLE, CancelOnReadable, nullptr);
  ASSERT_GT(watch, 0);

  const pthread_t waiting = ::pthread_self();
  const struct {
    const char* how;
    std::function<void()> cancel;
  } cancels[] = {
      {"a signal handler", [waiting] { ::pthread_kill(waiting, SIGUSR1); }},
      {"a descriptor callback", [&] { (void)::write(pipe_fds[1], "c", 1); }},
  };
  for (const auto& c : cancels) {
    SCOPED_TRACE(c.how);
    std::thread other([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      c.cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(IRGET((dir.path() / "never.bin").c_str()), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    other.join();
  }
  IRUNWATCHFD(watch);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  ::sigaction(SIGUSR1, &before, nullptr);
  EXPECT_EQ(IRCLOSE(), 1);
}

}  // namespace
}  // namespace tidelnk::test
