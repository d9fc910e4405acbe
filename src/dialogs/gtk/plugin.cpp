// libtidelnk-gtk.so: the dialogs' windows in GTK 3, and the blocking step
// that runs GLib's main context for the library's loop while they are up.
#include <gtk/gtk.h>

#include <vector>

#include "dialogs/gtk/look.h"
#include "dialogs/gtk/windows.h"
#include "dialogs/gui_plugin.h"

namespace tidelnk::gtk {
namespace {

// One turn of GLib's default main context, with the loop's descriptors (and its time-out)
// as a source of their own: it returns once that source is ready or once anything else has
// been served, a click, a redraw or an X event.  No timer of its own, so an idle wait
// costs nothing.
class GlibStep final : public platform::BlockingStep {
 public:
  int Block(std::span<platform::WatchedFd> fds, int timeout_ms) override {
    GMainContext* context = g_main_context_default();
    Turn turn{fds, {}};
    auto* source = reinterpret_cast<LoopSource*>(g_source_new(&Funcs, sizeof(LoopSource)));
    source->turn = &turn;
    for (auto& fd : fds) {
      fd.revents = 0;
      const short watched = static_cast<short>(fd.events | platform::FdError | platform::FdHangUp | platform::FdInvalid);
      turn.tags.push_back(g_source_add_unix_fd(&source->base, fd.fd, static_cast<GIOCondition>(watched)));
    }
    if (timeout_ms > 0) g_source_set_ready_time(&source->base, g_get_monotonic_time() + int64_t{timeout_ms} * 1000);
    g_source_attach(&source->base, context);
    g_main_context_iteration(context, timeout_ms != 0);
    g_source_destroy(&source->base);
    g_source_unref(&source->base);
    int ready = 0;
    for (const auto& fd : fds) ready += fd.revents != 0 ? 1 : 0;
    return ready;
  }

 private:
  // What one turn watches: the loop's descriptors, and GLib's tags for them.
  struct Turn {
    std::span<platform::WatchedFd> fds;
    std::vector<gpointer> tags;
  };
  struct LoopSource {
    GSource base;
    Turn* turn;
  };

  // GLib counts a source whose descriptors are ready, or whose ready time has come, as
  // ready itself; dispatching it only records what was ready.
  static gboolean Dispatch(GSource* base, GSourceFunc, gpointer) {
    Turn& turn = *reinterpret_cast<LoopSource*>(base)->turn;
    for (size_t i = 0; i < turn.fds.size(); ++i) {
      turn.fds[i].revents = static_cast<short>(g_source_query_unix_fd(base, turn.tags[i]));
    }
    g_source_set_ready_time(base, -1);
    return G_SOURCE_CONTINUE;
  }

  static GSourceFuncs Funcs;
};

GSourceFuncs GlibStep::Funcs = {nullptr, nullptr, GlibStep::Dispatch, nullptr, nullptr, nullptr};

class GtkPlugin final : public gui::Plugin {
 public:
  platform::BlockingStep& Step() override { return step_; }
  std::unique_ptr<gui::ProgressWindow> OpenProgress(const gui::ProgressFace& face, gui::ProgressEvents events) override {
    return OpenProgressWindow(face, std::move(events));
  }
  std::unique_ptr<gui::Window> OpenPassword(const gui::PasswordFace& face, gui::PasswordEvents events) override {
    return OpenPasswordWindow(face, std::move(events));
  }
  std::unique_ptr<gui::ConfigWindow> OpenConfig(const gui::ConfigFace& face, gui::ConfigEvents events) override {
    return OpenConfigWindow(face, std::move(events));
  }
  std::unique_ptr<gui::Window> OpenMessage(const gui::MessageFace& face, gui::MessageEvents events) override {
    return OpenMessageWindow(face, std::move(events));
  }

 private:
  GlibStep step_;
};

}  // namespace
}  // namespace tidelnk::gtk

extern "C" __attribute__((visibility("default"))) tidelnk::gui::Plugin* tidelnk_gui_plugin(int abi_version) {
  if (abi_version != tidelnk::gui::PluginAbiVersion) return nullptr;
  // Made once, on the first call that finds a display; never freed (GTK stays loaded).
  static tidelnk::gtk::GtkPlugin* plugin = nullptr;
  if (plugin == nullptr && gtk_init_check(nullptr, nullptr)) {
    tidelnk::gtk::LoadStyles();
    plugin = new tidelnk::gtk::GtkPlugin;
  }
  return plugin;
}
