// The password dialog: modal, centred, the edit masked with "*" and focused
// as it opens; Enter presses Unlock (the default button), Esc presses Cancel.
#include <string>

#include "dialogs/gtk/look.h"
#include "dialogs/gtk/pictures.h"
#include "dialogs/gtk/windows.h"

namespace tidelnk::gtk {
namespace {

// The buttons, the keys and the close box all end in Report, which reads the edit and the tick at
// that moment and passes both to the owner. The window stays up until the owner destroys this
// object, so it can report more than once.
class PasswordWindow final : public gui::Window {
 public:
  PasswordWindow(const gui::PasswordFace& face, gui::PasswordEvents events) : events_(std::move(events)) {
    GtkWidget* client = nullptr;
    window_ = NewWindow(face.caption, 238, 117, Frame::Dialog, &client);
    gtk_window_set_modal(GTK_WINDOW(window_), TRUE);
    // Bold for all that is inside, except the tick box, which sets a font of its own further down.
    SetFont(window_, Face::MsSansSerif, 11, Style::Bold, true);

    Place(client, NewLabel(face.prompt), 8, 9, 92, 13);
    password_ = gtk_entry_new();
    gtk_entry_set_visibility(GTK_ENTRY(password_), FALSE);
    gtk_entry_set_invisible_char(GTK_ENTRY(password_), '*');
    gtk_entry_set_activates_default(GTK_ENTRY(password_), TRUE);
    gtk_entry_set_text(GTK_ENTRY(password_), face.text.c_str());
    Place(client, password_, 8, 27, 220, 20);

    GdkPixbuf* padlock = OpenPadlock(false);
    unlock_ = NewGlyphButton(face.unlock, padlock, 2);
    g_object_unref(padlock);
    g_signal_connect(unlock_, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                       static_cast<PasswordWindow*>(self)->Report(true);
                     }),
                     this);
    // The greyed padlock while the button cannot be pressed.
    g_signal_connect(unlock_, "state-flags-changed", G_CALLBACK(+[](GtkWidget* button, GtkStateFlags, gpointer) {
                       // The signal carries the previous flags, so the present ones are read from
                       // the button. It also comes for changes such as hovering, and then the same
                       // glyph is simply set again.
                       const bool greyed = (gtk_widget_get_state_flags(button) & GTK_STATE_FLAG_INSENSITIVE) != 0;
                       // Relies on how NewGlyphButton builds a button: its child is a box with the
                       // image packed first, so the head of the list is the image. Packing the
                       // label first would make the cast below wrong.
                       GtkWidget* row = gtk_bin_get_child(GTK_BIN(button));
                       GList* parts = gtk_container_get_children(GTK_CONTAINER(row));
                       GdkPixbuf* glyph = OpenPadlock(greyed);
                       gtk_image_set_from_pixbuf(GTK_IMAGE(parts->data), glyph);
                       g_object_unref(glyph);
                       // Frees the list alone; the widgets in it belong to the box.
                       g_list_free(parts);
                     }),
                     nullptr);
    Place(client, unlock_, 66, 83, 77, 27);

    GdkPixbuf* glyph = CancelGlyph();
    cancel_ = NewGlyphButton(face.cancel, glyph, 2);
    g_object_unref(glyph);
    g_signal_connect(cancel_, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                       static_cast<PasswordWindow*>(self)->Report(false);
                     }),
                     this);
    Place(client, cancel_, 152, 83, 77, 27);

    remember_ = gtk_check_button_new_with_label(face.remember.c_str());
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(remember_), face.remember_ticked);
    SetFont(remember_, Face::MsSansSerif, 13, Style::Regular, true);
    Place(client, remember_, 8, 56, 153, 17);

    // Not the order on screen: the tick box sits above the buttons (top 56 against 83) but is
    // visited last.
    SetTabOrder(client, {password_, unlock_, cancel_, remember_});
    // A connected handler runs before the window's own key handling, so OnKey sees Enter and Esc
    // before the focused widget does.
    g_signal_connect(window_, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* key, gpointer self) -> gboolean {
                       return static_cast<PasswordWindow*>(self)->OnKey(key->keyval);
                     }),
                     this);
    // The close box closes it as Cancel does.
    g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                       static_cast<PasswordWindow*>(self)->Report(false);
                       // TRUE keeps GTK from destroying the window, whose entry the destructor
                       // still has to empty.
                       return TRUE;
                     }),
                     this);
    gtk_widget_show_all(window_);
    SetDefaultButton(window_, unlock_);
    gtk_widget_grab_focus(password_);
  }

  ~PasswordWindow() override {
    // The entry's buffer wipes the text it frees.
    gtk_entry_set_text(GTK_ENTRY(password_), "");
    // Must come last: the entry goes with its window.
    DestroyWindow(window_);
  }

 private:
  // Enter presses Unlock unless a button has the focus (it presses that one); Esc presses
  // Cancel.
  gboolean OnKey(guint key) {
    if (key == GDK_KEY_Escape) {
      Report(false);
      return TRUE;
    }
    if (key != GDK_KEY_Return && key != GDK_KEY_KP_Enter && key != GDK_KEY_ISO_Enter) return FALSE;
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window_));
    // FALSE lets GTK press the focused button itself. Without this test, Enter on a focused Cancel
    // would report an unlock. With the focus on the tick box, Enter does unlock.
    if (focus == cancel_ || focus == unlock_) return FALSE;
    Report(true);
    return TRUE;
  }

  // Works on a copy, since the pointer GTK returns belongs to the entry. Cancel passes on the text
  // and the tick as well. Once the event returns, only the local copy is used, and it is
  // overwritten before its memory is released.
  void Report(bool unlock) {
    std::string text = gtk_entry_get_text(GTK_ENTRY(password_));
    const bool remember = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(remember_)) != 0;
    if (unlock) {
      events_.unlock(text, remember);
    } else {
      events_.cancel(text, remember);
    }
    // Through a volatile pointer, so that the wipe of a dying string is not left out.
    volatile char* secret = text.data();
    for (size_t i = 0; i < text.size(); ++i) secret[i] = 0;
  }

  gui::PasswordEvents events_;
  // The widgets belong to the window's tree; these pointers own nothing and are void after
  // DestroyWindow.
  GtkWidget* window_ = nullptr;
  GtkWidget* password_ = nullptr;
  GtkWidget* unlock_ = nullptr;
  GtkWidget* cancel_ = nullptr;
  GtkWidget* remember_ = nullptr;
};

}  // namespace

std::unique_ptr<gui::Window> OpenPasswordWindow(const gui::PasswordFace& face, gui::PasswordEvents events) {
  return std::make_unique<PasswordWindow>(face, std::move(events));
}

}  // namespace tidelnk::gtk
