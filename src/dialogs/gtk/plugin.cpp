// libtidelnk-gtk.so: the dialogs' windows in GTK 3, and the blocking step
// that runs GLib's main context for the library's loop while they are up.
#include <gtk/gtk.h>

#include <algorithm>
#include <vector>

#include "dialogs/gtk/look.h"
#include "dialogs/gtk/windows.h"
#include "dialogs/gui_plugin.h"

namespace tidelnk::gtk {
namespace {

// One turn of GLib's default main context, with the loop's descriptors (and its time-out)
// as a source of its own: it returns once that source is ready or once anything else has
// been served, a click, a redraw or an X event.  GLib wakes its context whenever a
// source's descriptors or ready time change, which would end the next turn at once: so the
// source stays attached, its descriptors change only when the loop's do, the time-out goes
// through its prepare step, and it may recurse (GLib would otherwise take its descriptors
// out and put them back around every dispatch).
class GlibStep final : public platform::BlockingStep {
 public:
  int Block(std::span<platform::Watched> fds, int timeout_ms) override {
    GMainContext* context = g_main_context_default();
    if (source_ == nullptr) {
      source_ = reinterpret_cast<LoopSource*>(g_source_new(&Funcs, sizeof(LoopSource)));
      source_->turn = nullptr;
      g_source_set_can_recurse(&source_->base, TRUE);
      g_source_attach(&source_->base, context);
    }
    Watch(fds);
    // A look (time-out 0) does not block anyway; only a wait has a deadline to be ready at.
    Turn turn{fds, timeout_ms <= 0 ? -1 : g_get_monotonic_time() + int64_t{timeout_ms} * 1000};
    for (auto& fd : fds) fd.revents = 0;
    // A wait nested in a callback of this turn has its own turn, and gives this one back.
    Turn* outer = source_->turn;
    source_->turn = &turn;
    g_main_context_iteration(context, timeout_ms != 0);
    source_->turn = outer;
    int ready = 0;
    for (const auto& fd : fds) ready += fd.revents != 0 ? 1 : 0;
    return ready;
  }

 private:
  // What one turn waits for: the loop's descriptors, and the end of its time-out in
  // GLib's monotonic microseconds (-1: none).
  struct Turn {
    std::span<platform::Watched> fds;
    int64_t deadline_us;
  };
  struct LoopSource {
    GSource base;
    Turn* turn;
  };
  struct Watched {
    int fd;
    short events;
    gpointer tag;
  };

  // Gives the source the loop's descriptors, if they differ from the last turn's.
  void Watch(std::span<const platform::Watched> fds) {
    bool same = fds.size() == watched_.size();
    for (size_t i = 0; same && i < fds.size(); ++i) same = fds[i].waitable == watched_[i].fd && fds[i].events == watched_[i].events;
    if (same) return;
    for (const auto& w : watched_) g_source_remove_unix_fd(&source_->base, w.tag);
    watched_.clear();
    for (const auto& fd : fds) {
      const short events = static_cast<short>(fd.events | platform::SourceError | platform::SourceHangUp | platform::SourceInvalid);
      watched_.push_back({fd.waitable, fd.events, g_source_add_unix_fd(&source_->base, fd.waitable, static_cast<GIOCondition>(events))});
    }
  }

  static gboolean Prepare(GSource* base, gint* timeout) {
    const Turn* turn = reinterpret_cast<LoopSource*>(base)->turn;
    *timeout = -1;
    if (turn == nullptr || turn->deadline_us < 0) return FALSE;
    const int64_t left_us = turn->deadline_us - g_get_monotonic_time();
    if (left_us <= 0) return TRUE;
    *timeout = static_cast<gint>(std::min<int64_t>((left_us + 999) / 1000, G_MAXINT));
    return FALSE;
  }

  static gboolean Check(GSource* base) {
    const Turn* turn = reinterpret_cast<LoopSource*>(base)->turn;
    return turn != nullptr && turn->deadline_us >= 0 && turn->deadline_us <= g_get_monotonic_time();
  }

  // GLib counts the source ready when one of its descriptors is (or Check says the time is
  // up); dispatching it only records what was ready, for this turn.
  static gboolean Dispatch(GSource* base, GSourceFunc, gpointer) {
    Turn* turn = reinterpret_cast<LoopSource*>(base)->turn;
    if (turn == nullptr) return G_SOURCE_CONTINUE;
    const auto& watched = Instance().watched_;
    for (size_t i = 0; i < turn->fds.size() && i < watched.size(); ++i) {
      turn->fds[i].revents = static_cast<short>(g_source_query_unix_fd(base, watched[i].tag));
    }
    return G_SOURCE_CONTINUE;
  }

 public:
  static GlibStep& Instance() {
    static GlibStep step;
    return step;
  }

 private:
  GlibStep() = default;

  static GSourceFuncs Funcs;
  LoopSource* source_ = nullptr;
  std::vector<Watched> watched_;
};

GSourceFuncs GlibStep::Funcs = {GlibStep::Prepare, GlibStep::Check, GlibStep::Dispatch, nullptr, nullptr, nullptr};

class GtkPlugin final : public gui::Plugin {
 public:
  platform::BlockingStep& Step() override { return GlibStep::Instance(); }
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
