// The transmit and receive dialogs: modeless, above other windows, with a
// Cancel button that Esc presses.  The transmit dialog shows a gauge and its
// close box only hides it; the receive dialog shows the picture of a computer
// and an organiser, and cannot be closed by the person.
#include <string>

#include "dialogs/gtk/look.h"
#include "dialogs/gtk/pictures.h"
#include "dialogs/gtk/windows.h"

namespace tidelnk::gtk {
namespace {

// The gauge: a bar in red 64 green 128 blue 128 on white, with its percentage in the
// middle, in the window's font, inverted where the bar lies under it.
gboolean DrawGauge(GtkWidget* gauge, cairo_t* cr, gpointer data) {
  const int percent = *static_cast<const int*>(data);
  const int width = gtk_widget_get_allocated_width(gauge);
  const int height = gtk_widget_get_allocated_height(gauge);
  const double filled = (width - 2) * percent / 100.0;
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 64 / 255.0, 128 / 255.0, 128 / 255.0);
  cairo_rectangle(cr, 1, 1, filled, height - 2);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0.5, 0.5, 0.5);
  cairo_set_line_width(cr, 1);
  cairo_rectangle(cr, 0.5, 0.5, width - 1, height - 1);
  cairo_stroke(cr);

  const std::string text = std::to_string(percent) + "%";
  PangoLayout* layout = gtk_widget_create_pango_layout(gauge, text.c_str());
  int text_width = 0;
  int text_height = 0;
  pango_layout_get_pixel_size(layout, &text_width, &text_height);
  const double x = (width - text_width) / 2.0;
  const double y = (height - text_height) / 2.0;
  for (const bool over_bar : {false, true}) {
    cairo_save(cr);
    if (over_bar) {
      cairo_rectangle(cr, 1, 1, filled, height - 2);
    } else {
      cairo_rectangle(cr, 1 + filled, 1, width - 2 - filled, height - 2);
    }
    cairo_clip(cr);
    const double shade = over_bar ? 1.0 : 0.0;
    cairo_set_source_rgb(cr, shade, shade, shade);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
  }
  g_object_unref(layout);
  return TRUE;
}

class ProgressWindow final : public gui::ProgressWindow {
 public:
  ProgressWindow(const gui::ProgressFace& face, gui::ProgressEvents events)
      : events_(std::move(events)), transmit_(face.transmit) {
    GtkWidget* client = nullptr;
    window_ = transmit_ ? NewWindow(face.caption, 367, 190, Frame::Dialog, &client)
                        : NewWindow(face.caption, 368, 190, Frame::DialogNoClose, &client);
    gtk_window_set_keep_above(GTK_WINDOW(window_), TRUE);
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    SetFont(window_, Face::MsSansSerif, 11, Style::Bold, !transmit_);

    GdkPixbuf* glyph = CancelGlyph();
    cancel_ = NewGlyphButton("Cancel", glyph, 2);
    g_object_unref(glyph);
    g_signal_connect(cancel_, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                       static_cast<ProgressWindow*>(self)->events_.cancel();
                     }),
                     this);
    banner_ = NewLabel(face.banner);
    SetFont(banner_, Face::Arial, 13, Style::Bold, true);
    status_ = NewLabel(face.status);

    if (transmit_) {
      gauge_ = gtk_drawing_area_new();
      g_signal_connect(gauge_, "draw", G_CALLBACK(DrawGauge), &percent_);
      Place(client, gauge_, 120, 8, 137, 17);
      SetFont(status_, Face::MsSansSerif, 11, Style::Regular, true);
      Place(client, status_, 8, 8, -1, 13);
      Place(client, cancel_, 156, 148, 77, 27);
      retries_ = NewLabel(face.retries);
      SetFont(retries_, Face::MsSansSerif, 11, Style::Italic, true);
      Place(client, retries_, 8, 48, -1, 13);
      Place(client, banner_, 104, 48, 153, 16);
      // Its close box only hides it: the transfer goes on, and so does the dialog.
      g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget* window, GdkEvent*, gpointer) -> gboolean {
                         gtk_widget_hide(window);
                         return TRUE;
                       }),
                       nullptr);
      g_signal_connect_after(window_, "realize", G_CALLBACK(+[](GtkWidget* window, gpointer) {
                               GdkCursor* wait = gdk_cursor_new_from_name(gtk_widget_get_display(window), "wait");
                               gdk_window_set_cursor(gtk_widget_get_window(window), wait);
                               if (wait != nullptr) g_object_unref(wait);
                             }),
                             nullptr);
    } else {
      Place(client, cancel_, 140, 148, 77, 27);
      Place(client, status_, 48, 16, -1, 13);
      GdkPixbuf* icon = ComputerAndOrganiser();
      Place(client, gtk_image_new_from_pixbuf(icon), 8, 7, IconSize, IconSize);
      g_object_unref(icon);
      Place(client, banner_, 96, 48, 153, 16);
      g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean { return TRUE; }),
                       nullptr);
    }
    g_signal_connect(window_, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* key, gpointer self) -> gboolean {
                       if (key->keyval != GDK_KEY_Escape) return FALSE;
                       static_cast<ProgressWindow*>(self)->events_.cancel();
                       return TRUE;
                     }),
                     this);
    SetTabOrder(client, {cancel_});
    Update(face);
    gtk_widget_show_all(window_);
    gtk_widget_grab_focus(cancel_);
  }

  ~ProgressWindow() override { DestroyWindow(window_); }

  void Update(const gui::ProgressFace& face) override {
    gtk_window_set_title(GTK_WINDOW(window_), face.caption.c_str());
    gtk_label_set_text(GTK_LABEL(status_), face.status.c_str());
    if (!transmit_) return;
    gtk_label_set_text(GTK_LABEL(retries_), face.retries.c_str());
    if (face.percent != percent_) {
      percent_ = face.percent;
      gtk_widget_queue_draw(gauge_);
    }
  }

 private:
  gui::ProgressEvents events_;
  bool transmit_;
  int percent_ = 0;
  GtkWidget* window_ = nullptr;
  GtkWidget* cancel_ = nullptr;
  GtkWidget* status_ = nullptr;
  GtkWidget* retries_ = nullptr;
  GtkWidget* banner_ = nullptr;
  GtkWidget* gauge_ = nullptr;
};

}  // namespace

std::unique_ptr<gui::ProgressWindow> OpenProgressWindow(const gui::ProgressFace& face, gui::ProgressEvents events) {
  return std::make_unique<ProgressWindow>(face, std::move(events));
}

}  // namespace tidelnk::gtk
