// The dialogs' pictures, drawn here: a computer with an organiser in front of
// it, an open padlock and its greyed form, the cancel glyph, and the icons of
// the message dialogs.  Each call gives a new reference.
#pragma once

#include <gtk/gtk.h>

#include "dialogs/gui_plugin.h"

namespace tidelnk::gtk {

inline constexpr int IconSize = 32;
inline constexpr int GlyphSize = 16;

GdkPixbuf* ComputerAndOrganiser();
GdkPixbuf* OpenPadlock(bool greyed);
GdkPixbuf* CancelGlyph();
GdkPixbuf* MessageIcon(gui::MessageKind kind);

}  // namespace tidelnk::gtk
