// The progress dialogs at a shell: their line on stderr, and Ctrl-C pressing
// Cancel while the dialog is shown (a second Ctrl-C ends the program).
#include <cstdio>
#include <memory>
#include <optional>

#include "dialogs/cancel_request.h"
#include "dialogs/progress_dialogs.h"
#include "dialogs/progress_line.h"
#include "dialogs/view_factories.h"
#include "platform/terminal.h"

namespace tidelnk {
namespace {

void WriteError(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

platform::Tick Now() { return platform::EventLoop::Current().Now(); }

class TerminalProgressView final : public ProgressView {
 public:
  TerminalProgressView()
      : printer_(WriteError, platform::IsTerminal(platform::StandardError),
                 platform::TerminalColumns(platform::StandardError)) {}

  void Shown(ProgressDialog& dialog) override {
    if (interrupt_) return Changed(dialog);
    interrupt_.emplace(RequestCancel);
    printer_.Start(dialog, Now());
  }
  void Changed(ProgressDialog& dialog) override { printer_.Update(dialog, Now()); }
  void Hidden(ProgressDialog& dialog) override {
    printer_.Finish(dialog, Now());
    interrupt_.reset();
  }
  void Note(std::string_view line) override { printer_.Note(line); }

 private:
  ProgressLinePrinter printer_;
  std::optional<platform::InterruptHandler> interrupt_;
};

}  // namespace

std::unique_ptr<ProgressView> MakeTerminalProgressView() { return std::make_unique<TerminalProgressView>(); }

}  // namespace tidelnk
