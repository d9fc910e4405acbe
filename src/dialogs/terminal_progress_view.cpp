// The progress dialogs at a shell: their line on stderr, and Ctrl-C pressing
// Cancel while the dialog is shown (a second Ctrl-C ends the program).  On a
// terminal, a wait for the organiser counts its seconds.
#include <cstdio>
#include <memory>
#include <optional>

#include "dialogs/cancel_request.h"
#include "dialogs/progress_dialogs.h"
#include "dialogs/progress_line.h"
#include "dialogs/view_factories.h"
#include "dialogs/wait_ticker.h"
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
      : in_place_(platform::IsTerminal(platform::StandardError)),
        printer_(WriteError, in_place_, platform::TerminalColumns(platform::StandardError)) {}

  void Shown(ProgressDialog& dialog) override {
    if (interrupt_) return Changed(dialog);
    interrupt_.emplace(RequestCancel);
    shown_ = &dialog;
    printer_.Start(dialog, Now());
    FollowTheWait();
  }
  void Changed(ProgressDialog& dialog) override {
    printer_.Update(dialog, Now());
    FollowTheWait();
  }
  void Hidden(ProgressDialog& dialog) override {
    ticker_.Follow(std::nullopt);
    shown_ = nullptr;
    printer_.Finish(dialog, Now());
    interrupt_.reset();
  }
  void Note(std::string_view line) override { printer_.Note(line); }

 private:
  // Into a file or a pipe, a wait leaves no line of its own, so nothing needs redrawing.
  void FollowTheWait() { ticker_.Follow(in_place_ ? printer_.meter().NextWaitSecond() : std::nullopt); }

  bool in_place_;
  ProgressLinePrinter printer_;
  std::optional<platform::InterruptHandler> interrupt_;
  ProgressDialog* shown_ = nullptr;
  WaitTicker ticker_{[this] {
    if (shown_ != nullptr) Changed(*shown_);
  }};
};

}  // namespace

std::unique_ptr<ProgressView> MakeTerminalProgressView() { return std::make_unique<TerminalProgressView>(); }

}  // namespace tidelnk
