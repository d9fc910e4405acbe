// The GUI tests' frame: one X display for the test program, the windows of the
// plugin as the process's views, and the person's part played by a script on
// a thread of its own while the dialog waits on the test's thread.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "gtk_probe.h"
#include "platform/event_loop.h"
#include "support/temp_folder.h"
#include "x_session.h"

namespace tidelnk::test {

class GuiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string why_not;
    session_ = XSession::Start(why_not).release();
    why_not_ = new std::string(why_not);
  }
  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
    delete why_not_;
  }

  void SetUp() override {
    if (session_ == nullptr) GTEST_SKIP() << *why_not_;
    ::setenv("TIDELNK_UI", "gui", 1);
    ::setenv("TIDELNK_GUI_PLUGIN", TIDELNK_GUI_PLUGIN_PATH, 1);
    // No accessibility bus and no settings daemon on a test display.
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    ::setenv("GDK_BACKEND", "x11", 1);
    probe_.emplace();
  }

  const XSession& x() const { return *session_; }
  const GtkProbe& probe() const { return *probe_; }

  // Clicks the widget of `type` (with `label`, the `skip`+1-th such) in the window titled
  // `title`, at `across` of its width; false when there is none.
  bool ClickOn(const std::string& title, GType type, const std::string& label = {}, int skip = 0,
               double across = 0.5) const {
    std::optional<GtkProbe::Rect> where;
    const bool probed = probe().OnGtkThread([&] {
      GtkWidget* window = GtkProbe::Window(title);
      GtkWidget* widget = window != nullptr ? GtkProbe::Find(window, type, label, skip) : nullptr;
      if (widget != nullptr) where = GtkProbe::OnScreen(widget);
    });
    return probed && where &&
           x().ClickAt(where->x + static_cast<int>(across * (where->width - 1)), where->y + where->height / 2);
  }
  static std::filesystem::path Screenshots() { return TIDELNK_SCREENSHOT_DIR; }

  // Plays `script` (the person) on its own thread while `dialog` runs the dialog here.  A
  // script that cannot finish (false) calls `give_up`, which closes the dialog some other
  // way, so that `dialog` returns.
  static void Play(const std::function<bool()>& script, const std::function<void()>& dialog,
                   const std::function<void()>& give_up) {
    std::thread person([&] {
      if (!script()) {
        ADD_FAILURE() << "the script did not finish";
        give_up();
      }
    });
    dialog();
    person.join();
  }

  // Plays `script` while a modeless dialog is up: the loop is served here until the
  // script has finished (a minute at most).
  static void PlayWhileServing(const std::function<bool()>& script) {
    std::atomic<bool> finished{false};
    Play(
        [&] {
          const bool done = script();
          finished = true;
          return done;
        },
        [&] {
          platform::EventLoop& loop = platform::EventLoop::Current();
          const platform::Tick end = loop.Now() + 60000;
          while (!finished && !platform::TickIsAfter(loop.Now(), end)) {
            (void)platform::WaitFor(50, [&] { return finished.load(); });
          }
        },
        [] {});
  }

 private:
  std::optional<GtkProbe> probe_;
  static inline XSession* session_ = nullptr;
  static inline std::string* why_not_ = nullptr;
};

}  // namespace tidelnk::test
