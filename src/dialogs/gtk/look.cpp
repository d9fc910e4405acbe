#include "dialogs/gtk/look.h"

#include <cstdio>
#include <set>

namespace tidelnk::gtk {
namespace {

// Fontconfig takes the first family it has; the metric twins of the Windows faces come
// next, then the system's sans.
const char* Families(Face face) {
  switch (face) {
    case Face::MsSansSerif: return "\"MS Sans Serif\", \"Microsoft Sans Serif\", \"Liberation Sans\", \"DejaVu Sans\", sans-serif";
    case Face::System: return "\"System\", \"Liberation Sans\", \"DejaVu Sans\", sans-serif";
    case Face::Arial: return "\"Arial\", \"Liberation Sans\", \"DejaVu Sans\", sans-serif";
  }
  return "sans-serif";
}

// The theme sizes controls for touch and large text; these dialogs are laid out in
// pixels, so the controls give up their minimum sizes and most of their padding.
constexpr const char* CompactControls = R"css(
.tidelnk button { min-height: 0; min-width: 0; padding: 0 2px; }
.tidelnk entry { min-height: 0; padding-top: 0; padding-bottom: 0; }
.tidelnk combobox entry { min-height: 0; padding-top: 0; padding-bottom: 0; }
.tidelnk combobox button { min-height: 0; padding-top: 0; padding-bottom: 0; }
.tidelnk checkbutton { padding: 0; }
.tidelnk checkbutton check { margin: 0 4px 0 0; }
.tidelnk .port-problem { color: #a01818; }
)css";

// The font classes loaded so far: one for each face, height, style and colour in use.
std::set<std::string>& LoadedFonts() {
  static std::set<std::string> fonts;
  return fonts;
}

}  // namespace

void LoadStyles() {
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, CompactControls, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

void SetFont(GtkWidget* widget, Face face, int height_px, Style style, bool black) {
  // A class for the widget, loaded once for each font; what is inside inherits it.
  char name[64];
  std::snprintf(name, sizeof name, "tidelnk-font-%d-%d-%d-%d", static_cast<int>(face), height_px,
                static_cast<int>(style), black ? 1 : 0);
  gtk_style_context_add_class(gtk_widget_get_style_context(widget), name);
  if (!LoadedFonts().insert(name).second) return;
  char css[512];
  std::snprintf(css, sizeof css, ".%s { font-family: %s; font-size: %dpx; font-weight: %s; font-style: %s;%s }",
                name, Families(face), height_px, style == Style::Bold ? "bold" : "normal",
                style == Style::Italic ? "italic" : "normal", black ? " color: black;" : "");
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  // Screen-wide, so that one rule serves every window that uses the font.
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  g_object_unref(provider);
}

std::string Mnemonic(const std::string& caption) {
  std::string text;
  for (size_t i = 0; i < caption.size(); ++i) {
    if (caption[i] == '_') {
      text += "__";
    } else if (caption[i] == '&' && i + 1 < caption.size() && caption[i + 1] == '&') {
      text += '&';
      ++i;
    } else if (caption[i] == '&') {
      text += '_';
    } else {
      text += caption[i];
    }
  }
  return text;
}

namespace {

void ApplyFrame(GtkWidget* window, gpointer data) {
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  if (gdk_window == nullptr) return;
  switch (static_cast<Frame>(GPOINTER_TO_INT(data))) {
    case Frame::Dialog:
      gdk_window_set_functions(gdk_window, static_cast<GdkWMFunction>(GDK_FUNC_MOVE | GDK_FUNC_CLOSE));
      gdk_window_set_decorations(gdk_window, static_cast<GdkWMDecoration>(GDK_DECOR_BORDER | GDK_DECOR_TITLE | GDK_DECOR_MENU));
      break;
    case Frame::DialogNoClose:
      gdk_window_set_functions(gdk_window, GDK_FUNC_MOVE);
      gdk_window_set_decorations(gdk_window, static_cast<GdkWMDecoration>(GDK_DECOR_BORDER | GDK_DECOR_TITLE));
      break;
    case Frame::ResizableNoBox:
      gdk_window_set_functions(gdk_window, static_cast<GdkWMFunction>(GDK_FUNC_MOVE | GDK_FUNC_RESIZE));
      gdk_window_set_decorations(gdk_window,
                                 static_cast<GdkWMDecoration>(GDK_DECOR_BORDER | GDK_DECOR_RESIZEH | GDK_DECOR_TITLE));
      break;
  }
}

}  // namespace

GtkWidget* NewWindow(const std::string& caption, int width, int height, Frame frame, GtkWidget** client) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), caption.c_str());
  gtk_style_context_add_class(gtk_widget_get_style_context(window), "tidelnk");
  gtk_window_set_resizable(GTK_WINDOW(window), frame == Frame::ResizableNoBox);
  gtk_window_set_deletable(GTK_WINDOW(window), frame == Frame::Dialog);
  gtk_window_set_type_hint(GTK_WINDOW(window),
                           frame == Frame::ResizableNoBox ? GDK_WINDOW_TYPE_HINT_NORMAL : GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), frame != Frame::ResizableNoBox);
  g_signal_connect_after(window, "realize", G_CALLBACK(ApplyFrame), GINT_TO_POINTER(static_cast<int>(frame)));
  *client = gtk_fixed_new();
  gtk_widget_set_size_request(*client, width, height);
  gtk_container_add(GTK_CONTAINER(window), *client);
  return window;
}

void Place(GtkWidget* client, GtkWidget* control, int left, int top, int width, int height) {
  gtk_widget_set_size_request(control, width, height);
  gtk_fixed_put(GTK_FIXED(client), control, left, top);
}

GtkWidget* NewLabel(const std::string& caption) {
  GtkWidget* label = gtk_label_new(caption.c_str());
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  gtk_label_set_yalign(GTK_LABEL(label), 0.0f);
  return label;
}

GtkWidget* NewGlyphButton(const std::string& caption, GdkPixbuf* glyph, int glyph_margin) {
  GtkWidget* button = gtk_button_new();
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  GtkWidget* image = gtk_image_new_from_pixbuf(glyph);
  gtk_widget_set_margin_start(image, glyph_margin);
  GtkWidget* label = gtk_label_new_with_mnemonic(Mnemonic(caption).c_str());
  gtk_label_set_mnemonic_widget(GTK_LABEL(label), button);
  gtk_box_pack_start(GTK_BOX(row), image, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), label, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(button), row);
  return button;
}

void SetTabOrder(GtkWidget* client, std::initializer_list<GtkWidget*> controls) {
  GList* chain = nullptr;
  for (GtkWidget* control : controls) chain = g_list_append(chain, control);
  // The fixed container would visit its controls by position; the dialogs give an order.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_container_set_focus_chain(GTK_CONTAINER(client), chain);
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_list_free(chain);
}

void DestroyWindow(GtkWidget* window) {
  gtk_widget_destroy(window);
  gdk_display_flush(gdk_display_get_default());
}

}  // namespace tidelnk::gtk
