// The message dialogs: a caption and an icon by kind, the text, and one OK
// button that Enter or Esc presses; modal, centred on the dialog they come
// from or on the screen.
#include <string>

#include "dialogs/gtk/look.h"
#include "dialogs/gtk/pictures.h"
#include "dialogs/gtk/windows.h"

namespace tidelnk::gtk {
namespace {

// Holds one top-level window and passes every way of dismissing it (OK, Esc, the close box) to the
// same `closed` event. None of them takes the window down; that happens only when this object is
// destroyed. The handlers get a raw `this`, so the window must not outlive the object.
class MessageWindow final : public gui::Window {
 public:
  MessageWindow(const gui::MessageFace& face, gui::MessageEvents events) : events_(std::move(events)) {
    window_ = NewTopLevel(face.caption, Frame::Dialog);
    gtk_window_set_modal(GTK_WINDOW(window_), TRUE);
    gtk_window_set_keep_above(GTK_WINDOW(window_), TRUE);
    // Set on the window, so the text and the OK button inherit it.
    SetFont(window_, Face::MsSansSerif, 11, Style::Regular, true);

    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_container_set_border_width(GTK_CONTAINER(column), 12);
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    GdkPixbuf* icon = MessageIcon(face.kind);
    GtkWidget* picture = gtk_image_new_from_pixbuf(icon);
    // The image holds its own reference, so the one MessageIcon gave is dropped here.
    g_object_unref(icon);
    gtk_widget_set_valign(picture, GTK_ALIGN_START);
    GtkWidget* text = gtk_label_new(face.text.c_str());
    gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
    // Long text wraps at about 60 characters rather than widening the window.
    gtk_label_set_max_width_chars(GTK_LABEL(text), 60);
    gtk_label_set_xalign(GTK_LABEL(text), 0.0f);
    gtk_widget_set_valign(text, GTK_ALIGN_CENTER);
    gtk_box_pack_start(GTK_BOX(row), picture, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), text, TRUE, TRUE, 0);
    GtkWidget* ok = gtk_button_new_with_label(face.ok.c_str());
    gtk_widget_set_size_request(ok, 75, 25);
    gtk_widget_set_halign(ok, GTK_ALIGN_CENTER);
    gtk_box_pack_start(GTK_BOX(column), row, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(column), ok, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window_), column);

    // The unary plus turns the lambda into a plain function pointer, which G_CALLBACK can cast; a
    // capture would prevent that, so `this` travels as the user data.
    const auto close = G_CALLBACK(+[](GtkWidget*, gpointer self) { static_cast<MessageWindow*>(self)->events_.closed(); });
    g_signal_connect(ok, "clicked", close, this);
    g_signal_connect(window_, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* key, gpointer self) -> gboolean {
                       // FALSE passes the other keys on, so Enter still reaches the focused OK
                       // button.
                       if (key->keyval != GDK_KEY_Escape) return FALSE;
                       static_cast<MessageWindow*>(self)->events_.closed();
                       return TRUE;
                     }),
                     this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                       static_cast<MessageWindow*>(self)->events_.closed();
                       // TRUE stops GTK's default answer to the close box, which would destroy the
                       // window while `window_` still points to it.
                       return TRUE;
                     }),
                     this);
    gtk_widget_show_all(window_);
    SetDefaultButton(window_, ok);
    gtk_widget_grab_focus(ok);
  }

  ~MessageWindow() override { DestroyWindow(window_); }

 private:
  gui::MessageEvents events_;
  GtkWidget* window_ = nullptr;
};

}  // namespace

std::unique_ptr<gui::Window> OpenMessageWindow(const gui::MessageFace& face, gui::MessageEvents events) {
  return std::make_unique<MessageWindow>(face, std::move(events));
}

}  // namespace tidelnk::gtk
