// The transmit and receive dialogs: modeless, above other windows, with a
// Cancel button that Esc presses.  The transmit dialog shows a gauge and its
// close box only hides it; the receive dialog shows the picture of a computer
// and an organiser, and cannot be closed by the person.  Below their own
// controls both show the file and its place in the job (or what they wait
// for, and how long they have waited), and its bytes, rate and time left; the
// receive dialog adds a bar, the transmit dialog the share of a restore done.
#include <algorithm>
#include <string>

#include "dialogs/gtk/look.h"
#include "dialogs/gtk/pictures.h"
#include "dialogs/gtk/windows.h"

namespace tidelnk::gtk {
namespace {

// The gauge: a bar in red 64 green 128 blue 128 on white, with its percentage in the
// middle, in the window's font, inverted where the bar lies under it.
gboolean DrawGauge(GtkWidget* gauge, cairo_t* cr, gpointer data) {
  const int percent = std::max(*static_cast<const int*>(data), 0);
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

GtkWidget* NewGauge(const int* percent) {
  GtkWidget* gauge = gtk_drawing_area_new();
  g_signal_connect(gauge, "draw", G_CALLBACK(DrawGauge), const_cast<int*>(percent));
  return gauge;
}

// The widest figures the detail line shows, so that the window has room for them from
// the start instead of growing as they come.
constexpr const char* WidestDetail = "16,777,215 of 16,777,215 B  9.9 kB/s  99:59:59 left  retry 1";
constexpr int Margin = 8;

class ProgressWindow final : public gui::ProgressWindow {
 public:
  ProgressWindow(const gui::ProgressFace& face, gui::ProgressEvents events)
      : events_(std::move(events)), transmit_(face.transmit) {
    detail_ = NewLabel(face.detail);
    SetFont(detail_, Face::MsSansSerif, 11, Style::Regular, true);
    const int detail_width = TextWidth(detail_, WidestDetail);
    // The laid-out width, or wider for the figures; the title (a name, or a device path)
    // is cut in the middle to the width that leaves.
    const int width = std::max(transmit_ ? 367 : 368, detail_width + 2 * Margin);
    GtkWidget* client = nullptr;
    window_ = NewWindow(face.caption, width, 190, transmit_ ? Frame::Dialog : Frame::DialogNoClose, &client);
    gtk_window_set_keep_above(GTK_WINDOW(window_), TRUE);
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

    title_ = NewLabel(face.title);
    gtk_label_set_ellipsize(GTK_LABEL(title_), PANGO_ELLIPSIZE_MIDDLE);

    if (transmit_) {
      gauge_ = NewGauge(&gauge_percent_);
      Place(client, gauge_, 120, 8, 137, 17);
      SetFont(status_, Face::MsSansSerif, 11, Style::Regular, true);
      Place(client, status_, 8, 8, -1, 13);
      Place(client, cancel_, 156, 148, 77, 27);
      retries_ = NewLabel(face.retries);
      SetFont(retries_, Face::MsSansSerif, 11, Style::Italic, true);
      Place(client, retries_, 8, 48, -1, 13);
      Place(client, banner_, 104, 48, 153, 16);
      Place(client, title_, Margin, 72, width - 2 * Margin, 16);
      Place(client, detail_, Margin, 96, detail_width, 16);
      job_ = NewLabel(face.job);
      SetFont(job_, Face::MsSansSerif, 11, Style::Regular, true);
      Place(client, job_, Margin, 118, width - 2 * Margin, 16);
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
      Place(client, title_, Margin, 72, width - 2 * Margin, 16);
      bar_ = NewGauge(&bar_percent_);
      // Shown only while the file's total is known.
      gtk_widget_set_no_show_all(bar_, TRUE);
      Place(client, bar_, Margin, 94, width - 2 * Margin, 17);
      Place(client, detail_, Margin, 118, detail_width, 16);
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
    gtk_label_set_text(GTK_LABEL(title_), face.title.c_str());
    gtk_label_set_text(GTK_LABEL(detail_), face.detail.c_str());
    if (transmit_) {
      gtk_label_set_text(GTK_LABEL(retries_), face.retries.c_str());
      gtk_label_set_text(GTK_LABEL(job_), face.job.c_str());
      Redraw(gauge_, gauge_percent_, face.gauge);
    } else {
      gtk_widget_set_visible(bar_, face.percent >= 0);
      Redraw(bar_, bar_percent_, face.percent);
    }
  }

 private:
  static void Redraw(GtkWidget* gauge, int& shown, int percent) {
    if (percent == shown) return;
    shown = percent;
    gtk_widget_queue_draw(gauge);
  }

  gui::ProgressEvents events_;
  bool transmit_;
  int gauge_percent_ = 0;
  int bar_percent_ = -1;
  GtkWidget* window_ = nullptr;
  GtkWidget* cancel_ = nullptr;
  GtkWidget* status_ = nullptr;
  GtkWidget* retries_ = nullptr;
  GtkWidget* banner_ = nullptr;
  GtkWidget* gauge_ = nullptr;
  GtkWidget* title_ = nullptr;
  GtkWidget* detail_ = nullptr;
  GtkWidget* job_ = nullptr;
  GtkWidget* bar_ = nullptr;
};

}  // namespace

std::unique_ptr<gui::ProgressWindow> OpenProgressWindow(const gui::ProgressFace& face, gui::ProgressEvents events) {
  return std::make_unique<ProgressWindow>(face, std::move(events));
}

}  // namespace tidelnk::gtk
