// The configuration dialog: modal, centred, resizable but with no close,
// minimise or maximise box, so that only Ok closes it; Return presses Ok.
// Every change of a combo box, by picking an item or by editing its text, is
// reported at once.
#include <string>

#include "dialogs/gtk/look.h"
#include "dialogs/gtk/windows.h"

namespace tidelnk::gtk {
namespace {

// The client area of a 248 x 221 window with a dialog frame and a caption.
constexpr int ClientWidth = 240;
constexpr int ClientHeight = 194;

class ConfigWindow final : public gui::ConfigWindow {
 public:
  ConfigWindow(const gui::ConfigFace& face, gui::ConfigEvents events) : events_(std::move(events)) {
    GtkWidget* client = nullptr;
    window_ = NewWindow(face.caption, ClientWidth, ClientHeight, Frame::ResizableNoBox, &client);
    gtk_window_set_modal(GTK_WINDOW(window_), TRUE);
    SetFont(window_, Face::System, 13, Style::Regular, false);

    model_ = NewCombo(face.models, face.model_index, face.model_text);
    Place(client, model_, 16, 40, 201, 24);
    port_ = NewCombo(face.ports, face.port_index, face.port_text);
    Place(client, port_, 16, 96, 201, 24);
    Place(client, NewLabel(face.model_label), 64, 16, 108, 16);
    Place(client, NewLabel(face.port_label), 48, 72, 138, 16);
    GtkWidget* ok = gtk_button_new_with_mnemonic(Mnemonic(face.ok).c_str());
    Place(client, ok, 88, 136, 65, 25);
    // Why the port could not be opened, below the button; the whole reason as a tooltip.
    problem_ = NewLabel("");
    gtk_label_set_ellipsize(GTK_LABEL(problem_), PANGO_ELLIPSIZE_END);
    gtk_style_context_add_class(gtk_widget_get_style_context(problem_), "port-problem");
    Place(client, problem_, 8, 170, ClientWidth - 16, 16);
    ShowPortProblem(face.port_problem);

    g_signal_connect(model_, "changed", G_CALLBACK(+[](GtkComboBox* box, gpointer self) {
                       static_cast<ConfigWindow*>(self)->Report(box);
                     }),
                     this);
    g_signal_connect(port_, "changed", G_CALLBACK(+[](GtkComboBox* box, gpointer self) {
                       static_cast<ConfigWindow*>(self)->Report(box);
                     }),
                     this);
    g_signal_connect(ok, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                       static_cast<ConfigWindow*>(self)->events_.ok();
                     }),
                     this);
    // No close box: the window manager's close (Alt-F4) is refused as well.
    g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean { return TRUE; }),
                     nullptr);
    SetTabOrder(client, {model_, port_, ok});
    gtk_widget_show_all(window_);
    SetDefaultButton(window_, ok);
    gtk_widget_grab_focus(model_);
  }

  ~ConfigWindow() override { DestroyWindow(window_); }

  void ShowPortProblem(const std::string& problem) override {
    gtk_label_set_text(GTK_LABEL(problem_), problem.c_str());
    gtk_widget_set_tooltip_text(problem_, problem.empty() ? nullptr : problem.c_str());
  }

 private:
  // A drop-down list with an editable text, showing `index` (or `text` when none); set up
  // before the change handler is connected, so that the opening selection reports nothing.
  static GtkWidget* NewCombo(const std::vector<std::string>& items, int index, const std::string& text) {
    GtkWidget* box = gtk_combo_box_text_new_with_entry();
    gtk_entry_set_activates_default(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(box))), TRUE);
    for (const auto& item : items) gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(box), item.c_str());
    if (index >= 0) {
      gtk_combo_box_set_active(GTK_COMBO_BOX(box), index);
    } else {
      gtk_entry_set_text(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(box))), text.c_str());
    }
    return box;
  }

  void Report(GtkComboBox* box) {
    const int index = gtk_combo_box_get_active(box);
    const std::string text = gtk_entry_get_text(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(box))));
    auto& report = GTK_WIDGET(box) == model_ ? events_.model_changed : events_.port_changed;
    report(index, text);
  }

  gui::ConfigEvents events_;
  GtkWidget* window_ = nullptr;
  GtkWidget* model_ = nullptr;
  GtkWidget* port_ = nullptr;
  GtkWidget* problem_ = nullptr;
};

}  // namespace

std::unique_ptr<gui::ConfigWindow> OpenConfigWindow(const gui::ConfigFace& face, gui::ConfigEvents events) {
  return std::make_unique<ConfigWindow>(face, std::move(events));
}

}  // namespace tidelnk::gtk
