#include "dialogs/gtk/look.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <vector>

#include "dialogs/gtk/pictures.h"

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
.tidelnk headerbar { min-height: 0; padding: 0 4px; }
.tidelnk headerbar .title { font-weight: bold; }
.tidelnk headerbar button.titlebutton { min-height: 0; min-width: 0; padding: 2px; }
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

// The window manager is told which functions the frame has, so that its keys and menus
// offer no others.
void ApplyFrame(GtkWidget* window, gpointer data) {
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  if (gdk_window == nullptr) return;
  switch (static_cast<Frame>(GPOINTER_TO_INT(data))) {
    case Frame::Dialog:
      gdk_window_set_functions(gdk_window, static_cast<GdkWMFunction>(GDK_FUNC_MOVE | GDK_FUNC_CLOSE));
      break;
    case Frame::DialogNoClose:
      gdk_window_set_functions(gdk_window, GDK_FUNC_MOVE);
      break;
    case Frame::ResizableNoBox:
      gdk_window_set_functions(gdk_window, static_cast<GdkWMFunction>(GDK_FUNC_MOVE | GDK_FUNC_RESIZE));
      break;
  }
}

// The windows of these dialogs that are up, oldest first.
std::vector<GtkWidget*>& OpenWindows() {
  static std::vector<GtkWidget*> windows;
  return windows;
}

}  // namespace

GtkWidget* NewTopLevel(const std::string& caption, Frame frame) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_style_context_add_class(gtk_widget_get_style_context(window), "tidelnk");
  GtkWidget* title_bar = gtk_header_bar_new();
  // The close box, or no button at all; a click with the right button on the title bar
  // opens the system menu.
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(title_bar), TRUE);
  gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(title_bar), frame == Frame::Dialog ? ":close" : ":");
  gtk_window_set_titlebar(GTK_WINDOW(window), title_bar);
  gtk_window_set_title(GTK_WINDOW(window), caption.c_str());
  GdkPixbuf* icon = ComputerAndOrganiser();
  gtk_window_set_icon(GTK_WINDOW(window), icon);
  g_object_unref(icon);
  gtk_window_set_resizable(GTK_WINDOW(window), frame == Frame::ResizableNoBox);
  gtk_window_set_deletable(GTK_WINDOW(window), frame == Frame::Dialog);
  gtk_window_set_type_hint(GTK_WINDOW(window),
                           frame == Frame::ResizableNoBox ? GDK_WINDOW_TYPE_HINT_NORMAL : GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), frame != Frame::ResizableNoBox);
  g_signal_connect_after(window, "realize", G_CALLBACK(ApplyFrame), GINT_TO_POINTER(static_cast<int>(frame)));

  GtkWidget* parent = nullptr;
  for (GtkWidget* open : OpenWindows()) {
    if (gtk_widget_get_visible(open)) parent = open;
  }
  if (parent != nullptr) gtk_window_set_transient_for(GTK_WINDOW(window), GTK_WINDOW(parent));
  gtk_window_set_position(GTK_WINDOW(window), parent != nullptr ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
  OpenWindows().push_back(window);
  return window;
}

GtkWidget* NewWindow(const std::string& caption, int width, int height, Frame frame, GtkWidget** client) {
  GtkWidget* window = NewTopLevel(caption, frame);
  *client = gtk_fixed_new();
  gtk_widget_set_size_request(*client, width, height);
  gtk_container_add(GTK_CONTAINER(window), *client);
  return window;
}

void SetDefaultButton(GtkWidget* window, GtkWidget* button) {
  gtk_widget_set_can_default(button, TRUE);
  gtk_window_set_default(GTK_WINDOW(window), button);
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

int TextWidth(GtkWidget* widget, const std::string& text) {
  PangoLayout* layout = gtk_widget_create_pango_layout(widget, text.c_str());
  int width = 0;
  pango_layout_get_pixel_size(layout, &width, nullptr);
  g_object_unref(layout);
  return width;
}

void DestroyWindow(GtkWidget* window) {
  auto& open = OpenWindows();
  open.erase(std::remove(open.begin(), open.end(), window), open.end());
  gtk_widget_destroy(window);
  gdk_display_flush(gdk_display_get_default());
}

}  // namespace tidelnk::gtk
