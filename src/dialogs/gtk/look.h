// How the windows are made to look as laid out: a fixed client area with
// controls at pixel positions and sizes, fonts by height and weight (the
// nearest installed font for each face asked for), compact controls, and the
// frame of each kind of window.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace tidelnk::gtk {

// The faces the dialogs ask for; each maps to the nearest font installed.
enum class Face { MsSansSerif, System, Arial };
enum class Style { Regular, Bold, Italic };

// Loads the styles of every window, once.
void LoadStyles();

// The font of `widget` and everything in it that sets none of its own.  `black`: black text, else the theme's text
// colour (the platform's window-text colour).
void SetFont(GtkWidget* widget, Face face, int height_px, Style style, bool black);

// A caption with "&" before its access key, as GTK writes it ("_").
std::string Mnemonic(const std::string& caption);

enum class Frame {
  Dialog,          // fixed size, title and close box
  DialogNoClose,   // fixed size, title only: the person cannot close it
  ResizableNoBox,  // resizable, title only: no close, minimise or maximise box
};

// A top-level window with `caption` and its frame.  The title bar is the toolkit's own, so
// that no window manager adds a minimise or maximise box, and the window is never narrower
// than its caption.  It opens centred on the newest window of these dialogs that is up
// (its parent), or on the screen.
GtkWidget* NewTopLevel(const std::string& caption, Frame frame);
// The same with a client area of at least width x height holding the controls at their
// positions (the returned container), which grows with what they show.
GtkWidget* NewWindow(const std::string& caption, int width, int height, Frame frame, GtkWidget** client);
// Makes `button` the window's default: Return presses it, also from an edit.
void SetDefaultButton(GtkWidget* window, GtkWidget* button);
// Puts `control` at (left, top) with the size given (-1: its natural size).
void Place(GtkWidget* client, GtkWidget* control, int left, int top, int width, int height);
// A label at the top left of its area.
GtkWidget* NewLabel(const std::string& caption);
// A button with a glyph at `glyph_margin` pixels from its left edge and the caption
// centred in the room beside it.
GtkWidget* NewGlyphButton(const std::string& caption, GdkPixbuf* glyph, int glyph_margin);
// The order in which Tab visits the controls.
void SetTabOrder(GtkWidget* client, std::initializer_list<GtkWidget*> controls);
// The pixels that `text` takes in `widget`'s font.
int TextWidth(GtkWidget* widget, const std::string& text);
// Takes the window off the screen at once.
void DestroyWindow(GtkWidget* window);

}  // namespace tidelnk::gtk
