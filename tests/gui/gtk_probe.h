// A look inside the windows on the screen: the plugin's GTK is loaded in the
// test's own process, so a test reads the widgets themselves (the texts of the
// labels, where a button is, whether a text is cut, how a bar is drawn).  GTK
// is served by the thread that shows the dialogs; OnGtkThread runs a probe
// there from the person's thread, and at once on that thread itself.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tidelnk::test {

class GtkProbe {
 public:
  // The thread that shows the dialogs; made on it.
  GtkProbe() : gtk_thread_(std::this_thread::get_id()) {}

  // Runs `probe` on the dialogs' thread and waits for it (ten seconds at most: false).
  bool OnGtkThread(const std::function<void()>& probe) const {
    if (std::this_thread::get_id() == gtk_thread_) {
      probe();
      return true;
    }
    struct Call {
      std::function<void()> probe;
      std::promise<void> done;
    };
    auto* call = new Call{probe, {}};
    std::future<void> done = call->done.get_future();
    g_idle_add(
        +[](gpointer data) -> gboolean {
          auto* c = static_cast<Call*>(data);
          c->probe();
          c->done.set_value();
          delete c;
          return G_SOURCE_REMOVE;
        },
        call);
    return done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  }

  // The visible window titled `title` (null when none).  On the dialogs' thread.
  static GtkWidget* Window(const std::string& title) {
    GList* windows = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* w = windows; w != nullptr; w = w->next) {
      GtkWidget* window = GTK_WIDGET(w->data);
      const char* shown = gtk_window_get_title(GTK_WINDOW(window));
      if (gtk_widget_get_visible(window) && shown != nullptr && title == shown) found = window;
    }
    g_list_free(windows);
    return found;
  }

  // Every widget inside `widget` (itself first), its internal ones (a title bar, the
  // label of a button) among them.
  static std::vector<GtkWidget*> Widgets(GtkWidget* widget) {
    std::vector<GtkWidget*> all{widget};
    if (!GTK_IS_CONTAINER(widget)) return all;
    std::vector<GtkWidget*> children;
    gtk_container_forall(
        GTK_CONTAINER(widget),
        +[](GtkWidget* child, gpointer list) { static_cast<std::vector<GtkWidget*>*>(list)->push_back(child); },
        &children);
    for (GtkWidget* child : children) {
      for (GtkWidget* inner : Widgets(child)) all.push_back(inner);
    }
    return all;
  }

  // The texts of the visible labels in `window`, title bar included.
  static std::vector<std::string> Texts(GtkWidget* window) {
    std::vector<std::string> texts;
    for (GtkWidget* w : Widgets(window)) {
      if (GTK_IS_LABEL(w) && gtk_widget_is_visible(w)) texts.emplace_back(gtk_label_get_text(GTK_LABEL(w)));
    }
    return texts;
  }

  // The visible label showing `text` (null when none).
  static GtkWidget* LabelShowing(GtkWidget* window, const std::string& text) {
    for (GtkWidget* w : Widgets(window)) {
      if (GTK_IS_LABEL(w) && gtk_widget_is_visible(w) && text == gtk_label_get_text(GTK_LABEL(w))) return w;
    }
    return nullptr;
  }

  // The first visible widget of `type` in `window`, or the one with `label` as its text
  // (a button's, a check box's) when one is given.
  static GtkWidget* Find(GtkWidget* window, GType type, const std::string& label = {}, int skip = 0) {
    for (GtkWidget* w : Widgets(window)) {
      if (!G_TYPE_CHECK_INSTANCE_TYPE(w, type) || !gtk_widget_is_visible(w)) continue;
      if (!label.empty()) {
        bool shows = false;
        for (GtkWidget* inner : Widgets(w)) shows = shows || (GTK_IS_LABEL(inner) && label == gtk_label_get_text(GTK_LABEL(inner)));
        if (!shows) continue;
      }
      if (skip-- == 0) return w;
    }
    return nullptr;
  }

  struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
  };
  // Where `widget` lies on the screen.
  static Rect OnScreen(GtkWidget* widget) {
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    Rect r;
    gtk_widget_translate_coordinates(widget, top, 0, 0, &r.x, &r.y);
    int left = 0;
    int upper = 0;
    gdk_window_get_origin(gtk_widget_get_window(top), &left, &upper);
    r.x += left;
    r.y += upper;
    r.width = gtk_widget_get_allocated_width(widget);
    r.height = gtk_widget_get_allocated_height(widget);
    return r;
  }

  // True when `label` shows less than its whole text (ellipsized).
  static bool Cut(GtkWidget* label) { return pango_layout_is_ellipsized(gtk_label_get_layout(GTK_LABEL(label))); }

  // The colour that `widget` draws at `x` of its width, halfway down: 0xRRGGBB.
  static uint32_t DrawnAt(GtkWidget* widget, double x) {
    const int width = gtk_widget_get_allocated_width(widget);
    const int height = gtk_widget_get_allocated_height(widget);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(widget, cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    const auto* row = cairo_image_surface_get_data(surface) + cairo_image_surface_get_stride(surface) * (height / 2);
    const uint32_t pixel = reinterpret_cast<const uint32_t*>(row)[static_cast<int>(x * (width - 1))] & 0xFFFFFF;
    cairo_surface_destroy(surface);
    return pixel;
  }

 private:
  std::thread::id gtk_thread_;
};

}  // namespace tidelnk::test
