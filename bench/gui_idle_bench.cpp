// The CPU that a wait of the library costs while a dialog's window is up: the
// loop then blocks in GLib's main context, with the serial port's descriptor
// among its sources.  Each figure is the CPU time of the process over the wall
// time of an idle wait, with the plain poll() step as the baseline.  Starts its
// own Xvfb when no display is set.
//
//   gui_idle_bench [seconds]      (default: 10 s a figure)
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "dialogs/password_dialog.h"
#include "dialogs/progress_dialogs.h"
#include "dialogs/views.h"
#include "gui/x_session.h"
#include "platform/comm.h"
#include "platform/event_loop.h"
#include "serial/cate.h"

namespace {

double CpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Waits idle for `seconds` and prints the share of a core it cost.
void Measure(const char* what, double seconds) {
  using Clock = std::chrono::steady_clock;
  const double cpu_before = CpuSeconds();
  const auto wall_before = Clock::now();
  (void)tidelnk::platform::WaitFor(static_cast<uint32_t>(seconds * 1000), [] { return false; });
  const double wall = std::chrono::duration<double>(Clock::now() - wall_before).count();
  const double cpu = CpuSeconds() - cpu_before;
  std::printf("%-52s %6.3f%% of a core  (%.1f ms CPU in %.1f s)\n", what, 100.0 * cpu / wall, cpu * 1000, wall);
}

// A password dialog left open for the wait: the view waits in the loop until it closes.
class IdleThenCancel final : public tidelnk::PasswordView {
 public:
  IdleThenCancel(std::unique_ptr<tidelnk::PasswordView> window, double seconds) : window_(std::move(window)), seconds_(seconds) {}
  void ShowModal(tidelnk::TPasswordDlg& dialog) override {
    auto& loop = tidelnk::platform::EventLoop::Current();
    loop.AddTimer(loop.Now() + static_cast<uint32_t>(seconds_ * 1000), [&dialog] { dialog.CancelBtnClick(); });
    const double cpu_before = CpuSeconds();
    const auto wall_before = std::chrono::steady_clock::now();
    window_->ShowModal(dialog);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
    const double cpu = CpuSeconds() - cpu_before;
    std::printf("%-52s %6.3f%% of a core  (%.1f ms CPU in %.1f s)\n", "password dialog up (cursor blinking, then still)",
                100.0 * cpu / wall, cpu * 1000, wall);
  }

 private:
  std::unique_ptr<tidelnk::PasswordView> window_;
  double seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  using namespace tidelnk;
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;

  std::unique_ptr<test::XSession> display;
  const char* existing = std::getenv("DISPLAY");
  if (existing == nullptr || *existing == '\0') {
    std::string why_not;
    display = test::XSession::Start(why_not);
    if (!display) {
      std::fprintf(stderr, "no display: %s\n", why_not.c_str());
      return 1;
    }
  }
  ::setenv("TIDELNK_UI", "gui", 1);
  ::setenv("TIDELNK_GUI_PLUGIN", TIDELNK_GUI_PLUGIN_PATH, 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  if (CurrentViewKind() != ViewKind::Gui) {
    std::fprintf(stderr, "the GUI plugin does not load here\n");
    return 1;
  }

  // An open serial port on a pseudo-terminal, as during a transfer's wait.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return 1;
  ::setenv("TIDELNK_COM1", ::ptsname(master), 1);
  TCate port;
  port.SetPort(TPort::Com1);
  if (port.PortError()) {
    std::fprintf(stderr, "the pseudo-terminal does not open as COM1\n");
    return 1;
  }
  port.SetOnReceive([](SerialPort&, uint16_t) {});

  std::printf("idle waits of %.0f s with the serial port open:\n", seconds);
  Measure("no window (poll() step)", seconds);
  {
    uint8_t cancel = 0;
    TRXProgress receive(cancel, MakeProgressView());
    receive.WaitingForTransfer();
    receive.Show();
    Measure("receive dialog up (GLib step)", seconds);
  }
  {
    uint8_t cancel = 0;
    TTxProgress transmit(cancel, MakeProgressView());
    transmit.Show();
    Measure("transmit dialog up (GLib step)", seconds);
  }
  TPasswordDlg password(std::make_unique<IdleThenCancel>(MakePasswordView(), seconds * 1.5));
  (void)password.ShowModal();
  Measure("no window again (poll() step given back)", seconds);
  return 0;
}
