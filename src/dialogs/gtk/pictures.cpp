/*
 * Paints the dialogs' pictures with cairo, so no image files are needed. Each public function
 * hands Draw a lambda; Draw runs it on a fresh transparent square and copies the result into a
 * pixbuf that the caller must unref. Coordinates are pixels from the top left with y growing
 * downwards, and later shapes cover earlier ones, so the order of the calls is the stacking order.
 * Nothing is kept between calls.
 */
#include "dialogs/gtk/pictures.h"

#include <numbers>

namespace tidelnk::gtk {
namespace {

// Draws with `paint` on a clear square of `size` pixels and gives it as a pixbuf.
template <typename Paint>
GdkPixbuf* Draw(int size, Paint paint) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  paint(cr);
  cairo_destroy(cr);
  // Copies the pixels, so the surface can go straight afterwards.
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, size, size);
  cairo_surface_destroy(surface);
  return pixbuf;
}

// Takes channels from 0 to 255, where cairo wants 0 to 1. The divisor is a double because
// whole-number division would turn all values below 255 into 0.
void Rgb(cairo_t* cr, int r, int g, int b) { cairo_set_source_rgb(cr, r / 255.0, g / 255.0, b / 255.0); }

// A rectangle filled and outlined on the pixel grid.
void Box(cairo_t* cr, double x, double y, double w, double h, int fill_r, int fill_g, int fill_b, int line_r,
         int line_g, int line_b) {
  // A line one pixel wide is centred on its path, so the path is moved in by half a pixel to fill
  // whole pixels. With x = 1 and w = 24 it runs from 1.5 to 24.5, and the stroke covers exactly 1
  // to 25.
  cairo_rectangle(cr, x + 0.5, y + 0.5, w - 1, h - 1);
  Rgb(cr, fill_r, fill_g, fill_b);
  // Keeps the path for the outline; a plain fill would clear it.
  cairo_fill_preserve(cr);
  Rgb(cr, line_r, line_g, line_b);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
}

void CentredText(cairo_t* cr, const char* text, double size, double cx, double cy) {
  cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, size);
  cairo_text_extents_t extents;
  cairo_text_extents(cr, text, &extents);
  // Centres the ink rather than the advance box. The bearings lead from the text's origin to the
  // ink's top left, and the vertical one is negative above the baseline: with cy = 19, a height of
  // 14 and a bearing of -14, the baseline falls at 26 and the ink spans 12 to 26.
  cairo_move_to(cr, cx - extents.width / 2 - extents.x_bearing, cy - extents.height / 2 - extents.y_bearing);
  cairo_show_text(cr, text);
}

}  // namespace

GdkPixbuf* ComputerAndOrganiser() {
  return Draw(IconSize, [](cairo_t* cr) {
    // The system unit, with a drive slot.
    Box(cr, 1, 20, 24, 7, 214, 208, 190, 96, 92, 80);
    Rgb(cr, 96, 92, 80);
    cairo_rectangle(cr, 14, 23, 8, 1);
    cairo_fill(cr);
    Rgb(cr, 40, 170, 60);
    cairo_rectangle(cr, 4, 23, 2, 1);
    cairo_fill(cr);
    // The monitor on it: a grey case around a blue screen, on a short stand.
    Rgb(cr, 150, 146, 132);
    cairo_rectangle(cr, 10, 17, 6, 3);
    cairo_fill(cr);
    Box(cr, 3, 1, 20, 17, 214, 208, 190, 96, 92, 80);
    // The gradient runs from y = 3 to 15, the exact height of the screen filled below, light at
    // the top.
    cairo_pattern_t* screen = cairo_pattern_create_linear(0, 3, 0, 15);
    cairo_pattern_add_color_stop_rgb(screen, 0, 0.25, 0.55, 0.90);
    cairo_pattern_add_color_stop_rgb(screen, 1, 0.05, 0.22, 0.55);
    cairo_rectangle(cr, 5, 3, 16, 12);
    cairo_set_source(cr, screen);
    cairo_fill(cr);
    // The context holds its own reference to the pattern; this drops ours.
    cairo_pattern_destroy(screen);
    Rgb(cr, 255, 255, 255);
    cairo_rectangle(cr, 7, 5, 7, 1);
    cairo_rectangle(cr, 7, 7, 10, 1);
    cairo_rectangle(cr, 7, 9, 5, 1);
    cairo_fill(cr);
    // The pocket organiser in front: a dark case, a green-grey display and a row of keys.
    Box(cr, 17, 15, 14, 16, 58, 60, 66, 20, 20, 24);
    Box(cr, 19, 17, 10, 7, 168, 188, 150, 90, 104, 80);
    Rgb(cr, 60, 70, 50);
    cairo_rectangle(cr, 21, 19, 5, 1);
    cairo_rectangle(cr, 21, 21, 3, 1);
    cairo_fill(cr);
    Rgb(cr, 190, 190, 196);
    for (int row = 0; row < 2; ++row) {
      // Keys two pixels wide, three apart: they start at x = 19, 22, 25 and 28, in rows 26 and 28.
      // All go into one path for a single fill.
      for (int key = 0; key < 4; ++key) cairo_rectangle(cr, 19 + key * 3, 26 + row * 2, 2, 1);
    }
    cairo_fill(cr);
  });
}

GdkPixbuf* OpenPadlock(bool greyed) {
  return Draw(GlyphSize, [greyed](cairo_t* cr) {
    // The shackle, swung open: it leaves the body at its right post and stands up beside it.
    cairo_set_line_width(cr, 2);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    if (greyed) {
      Rgb(cr, 160, 160, 160);
    } else {
      Rgb(cr, 110, 110, 120);
    }
    cairo_move_to(cr, 9, 8);
    cairo_line_to(cr, 9, 4.5);
    // With y pointing down, going from pi up to a full turn passes over the top, from (9, 4.5)
    // through (12, 1.5) to (15, 4.5).
    cairo_arc(cr, 12, 4.5, 3, std::numbers::pi, 0);
    // The free leg ends at 6.5, above the body's top at 8 and right of its edge at 12, which makes
    // the lock look open.
    cairo_line_to(cr, 15, 6.5);
    cairo_stroke(cr);
    // The body and its keyhole.
    if (greyed) {
      Box(cr, 1, 8, 11, 8, 200, 200, 200, 150, 150, 150);
      Rgb(cr, 150, 150, 150);
    } else {
      Box(cr, 1, 8, 11, 8, 232, 184, 40, 140, 96, 0);
      Rgb(cr, 90, 60, 0);
    }
    cairo_arc(cr, 6.5, 11, 1.2, 0, 2 * std::numbers::pi);
    cairo_fill(cr);
    cairo_rectangle(cr, 6, 11, 1, 3);
    cairo_fill(cr);
  });
}

GdkPixbuf* CancelGlyph() {
  return Draw(GlyphSize, [](cairo_t* cr) {
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    // The same cross twice: a wide dark one, then a narrower red one over it, leaving a rim of
    // (4.2 - 2.4) / 2 = 0.9 pixels. The path is built again in each pass because the stroke clears
    // it.
    for (int pass = 0; pass < 2; ++pass) {
      cairo_set_line_width(cr, pass == 0 ? 4.2 : 2.4);
      if (pass == 0) {
        Rgb(cr, 120, 0, 0);
      } else {
        Rgb(cr, 230, 30, 30);
      }
      cairo_move_to(cr, 4, 4);
      cairo_line_to(cr, 12, 12);
      cairo_move_to(cr, 12, 4);
      cairo_line_to(cr, 4, 12);
      cairo_stroke(cr);
    }
  });
}

// A warning is a triangle and returns early; the other kinds share a disc that differs in colour
// and mark. Any kind not named in the switch gets the green disc and a question mark.
GdkPixbuf* MessageIcon(gui::MessageKind kind) {
  return Draw(IconSize, [kind](cairo_t* cr) {
    const double c = IconSize / 2.0;
    if (kind == gui::MessageKind::Warning) {
      cairo_move_to(cr, c, 2);
      cairo_line_to(cr, 30.5, 29);
      cairo_line_to(cr, 1.5, 29);
      cairo_close_path(cr);
      Rgb(cr, 250, 210, 40);
      cairo_fill_preserve(cr);
      Rgb(cr, 60, 50, 0);
      cairo_set_line_width(cr, 1.5);
      cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
      cairo_stroke(cr);
      Rgb(cr, 0, 0, 0);
      // Centred at 19 rather than at the icon's middle, 16, because the triangle's bulk lies low.
      CentredText(cr, "!", 18, c, 19);
      return;
    }
    // Radius 14.5 plus half the outline's width leaves one pixel free on each side: 16 - 14.5 -
    // 0.5 = 1.
    cairo_arc(cr, c, c, 14.5, 0, 2 * std::numbers::pi);
    switch (kind) {
      case gui::MessageKind::Error: Rgb(cr, 210, 30, 30); break;
      case gui::MessageKind::Information: Rgb(cr, 30, 90, 200); break;
      default: Rgb(cr, 30, 130, 110); break;
    }
    cairo_fill_preserve(cr);
    Rgb(cr, 30, 30, 40);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    Rgb(cr, 255, 255, 255);
    if (kind == gui::MessageKind::Error) {
      cairo_set_line_width(cr, 3.5);
      cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
      cairo_move_to(cr, 10, 10);
      cairo_line_to(cr, 22, 22);
      cairo_move_to(cr, 22, 10);
      cairo_line_to(cr, 10, 22);
      cairo_stroke(cr);
    } else {
      CentredText(cr, kind == gui::MessageKind::Information ? "i" : "?", 20, c, c);
    }
  });
}

}  // namespace tidelnk::gtk
