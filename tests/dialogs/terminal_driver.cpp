// A program at a terminal for the terminal view's test: it shows the password
// dialog, waits for a transfer with IRGET's wait, or backs up or restores,
// and says what came of it on stdout.
//
//   terminal_driver password [SHOWINGS]   (one dialog shown SHOWINGS times, default 1)
//   terminal_driver get PATH      (the link on TIDELNK_COM1; then waits for a line on stdin)
//   terminal_driver backup PATH   (the link on TIDELNK_COM1, the IQ/ZQ commands)
//   terminal_driver restore PATH
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "commands/ir_comm.h"
#include "dialogs/cancel_request.h"
#include "dialogs/password_dialog.h"
#include "dialogs/progress_dialogs.h"
#include "dialogs/views.h"
#include "link/link_object.h"
#include "link/link_state.h"
#include "link/port_factory.h"

namespace {

// Whether the terminal echoes again, as a shell needs it.
int TerminalEchoes() {
  const int tty = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  termios settings{};
  const bool echoes = tty >= 0 && ::tcgetattr(tty, &settings) == 0 && (settings.c_lflag & ECHO) != 0;
  if (tty >= 0) ::close(tty);
  return echoes ? 1 : 0;
}

int Password(int showings) {
  tidelnk::TPasswordDlg dialog(tidelnk::MakePasswordView());
  for (int showing = 0; showing < showings; ++showing) {
    const int result = dialog.ShowModal();
    std::printf("result %d text=%s remember=%d echo=%d\n", result, tidelnk::PasswordEntry.PwText.c_str(),
                tidelnk::PasswordEntry.Remember, TerminalEchoes());
    std::fflush(stdout);
  }
  return 0;
}

int Get(const char* path) {
  tidelnk::SetPortFactory(tidelnk::MakeCatePort);
  tidelnk::InstallProgressDialogs();
  int cancels = 0;
  tidelnk::SetTraceHook([&](int direction, const uint8_t*, uint16_t, uint8_t outcome) {
    if (direction == 0 && outcome == 24) ++cancels;
  });
  tidelnk::TIrLink link;
  std::printf("open %d\n", link.OpenLink());
  std::fflush(stdout);
  const int result = link.WaitForTransfer(path);
  link.CloseLink();
  std::printf("result %d cancels %d closed\n", result, cancels);
  std::fflush(stdout);
  std::string line;
  std::getline(std::cin, line);
  return 0;
}

int BackupOrRestore(const std::string& mode, const char* path) {
  tidelnk::SetPortFactory(tidelnk::MakeCatePort);
  tidelnk::InstallProgressDialogs();
  tidelnk::TIrComm link;
  std::printf("open %d\n", link.OpenLink());
  std::fflush(stdout);
  link.SetModel(0);
  // A backup leaves its listing in the current folder: the backup's own.
  if (mode == "backup") std::filesystem::current_path(std::filesystem::absolute(path).parent_path());
  // One call, as an export makes it: a cancel holds for the rest of it.
  const int result = [&] {
    const tidelnk::CallScope call;
    return mode == "backup" ? link.BackupAll(path) : link.RestoreAll(path);
  }();
  link.CloseLink();
  std::printf("result %d\n", result);
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "password") return Password(argc > 2 ? std::atoi(argv[2]) : 1);
  if (mode == "get" && argc > 2) return Get(argv[2]);
  if ((mode == "backup" || mode == "restore") && argc > 2) return BackupOrRestore(mode, argv[2]);
  std::fprintf(stderr, "usage: terminal_driver password [SHOWINGS] | get PATH | backup PATH | restore PATH\n");
  return 2;
}
