// The dialogs' windows on Windows: native dialogs from the library's resources, linked
// into the library (no plugin to load).  They live on the thread that first asks for
// them; the loop's own wait already pumps that thread's messages, so their blocking step is
// the loop's.
#include <thread>

#include "dialogs/gui_loader.h"
#include "dialogs/win32/dialog_windows.h"

namespace tidelnk {
namespace {

class SystemStep final : public platform::BlockingStep {
 public:
  int Block(std::span<platform::Watched> fds, int timeout_ms) override {
    return platform::SystemClock().Block(fds, timeout_ms);
  }
};

class NativePlugin final : public gui::Plugin {
 public:
  platform::BlockingStep& Step() override { return step_; }
  std::unique_ptr<gui::ProgressWindow> OpenProgress(const gui::ProgressFace& face, gui::ProgressEvents events) override {
    return win32::OpenProgressWindow(face, std::move(events));
  }
  std::unique_ptr<gui::Window> OpenPassword(const gui::PasswordFace& face, gui::PasswordEvents events) override {
    return win32::OpenPasswordWindow(face, std::move(events));
  }
  std::unique_ptr<gui::ConfigWindow> OpenConfig(const gui::ConfigFace& face, gui::ConfigEvents events) override {
    return win32::OpenConfigWindow(face, std::move(events));
  }
  std::unique_ptr<gui::Window> OpenMessage(const gui::MessageFace& face, gui::MessageEvents events) override {
    return win32::OpenMessageWindow(face, std::move(events));
  }

 private:
  SystemStep step_;
};

}  // namespace

gui::Plugin* GuiPlugin() {
  static NativePlugin* const plugin = new NativePlugin;
  static const std::thread::id owner = std::this_thread::get_id();
  return owner == std::this_thread::get_id() ? plugin : nullptr;
}

}  // namespace tidelnk
