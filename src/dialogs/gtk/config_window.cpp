// The configuration dialog: modal, centred, resizable but with no close,
// minimise or maximise box, so that only Ok closes it; Return presses Ok.
// Every change of the model's or the port's combo box, by picking an item or
// by editing its text, is reported at once.  Beside them, the device of the
// port: an item picked from the serial ports that are there, or a path typed
// and entered with Return (which then does not press Ok).
#include <map>
#include <string>
#include <vector>

#include "dialogs/gtk/look.h"
#include "dialogs/gtk/windows.h"

namespace tidelnk::gtk {
namespace {

// The laid-out client area of a 248 x 221 window with a dialog frame and a caption, and
// the device's box to the right of it.
constexpr int LaidOutWidth = 240;
constexpr int DeviceLeft = LaidOutWidth - 8;
constexpr int DeviceWidth = 320;
constexpr int ClientWidth = DeviceLeft + DeviceWidth + 16;
constexpr int ClientHeight = 194;

GtkEntry* EntryOf(GtkWidget* box) { return GTK_ENTRY(gtk_bin_get_child(GTK_BIN(box))); }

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
    Place(client, NewLabel(face.device_label), DeviceLeft, 72, DeviceWidth, 16);
    device_ = NewCombo(face.devices, face.device_index, face.device_text);
    // Return in the device's edit enters the path typed there.
    gtk_entry_set_activates_default(EntryOf(device_), FALSE);
    Place(client, device_, DeviceLeft, 96, DeviceWidth, 24);
    note_ = NewLabel(face.device_note);
    gtk_label_set_line_wrap(GTK_LABEL(note_), TRUE);
    gtk_style_context_add_class(gtk_widget_get_style_context(note_), "port-problem");
    Place(client, note_, DeviceLeft, 128, DeviceWidth, 32);
    // Why the port could not be opened, below the button; the whole reason as a tooltip.
    problem_ = NewLabel("");
    gtk_label_set_ellipsize(GTK_LABEL(problem_), PANGO_ELLIPSIZE_END);
    gtk_style_context_add_class(gtk_widget_get_style_context(problem_), "port-problem");
    Place(client, problem_, 8, 170, ClientWidth - 16, 16);
    ShowPortProblem(face.port_problem);

    for (GtkWidget* box : {model_, port_, device_}) {
      g_signal_connect(box, "changed", G_CALLBACK(+[](GtkComboBox* box, gpointer self) {
                         static_cast<ConfigWindow*>(self)->Report(box);
                       }),
                       this);
    }
    g_signal_connect(EntryOf(device_), "activate", G_CALLBACK(+[](GtkEntry* entry, gpointer self) {
                       static_cast<ConfigWindow*>(self)->events_.device_changed(-1, gtk_entry_get_text(entry));
                     }),
                     this);
    g_signal_connect(ok, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                       static_cast<ConfigWindow*>(self)->events_.ok();
                     }),
                     this);
    // No close box: the window manager's close (Alt-F4) is refused as well.
    g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean { return TRUE; }),
                     nullptr);
    SetTabOrder(client, {model_, port_, ok, device_});
    gtk_widget_show_all(window_);
    SetDefaultButton(window_, ok);
    gtk_widget_grab_focus(model_);
  }

  ~ConfigWindow() override {
    if (pending_ != 0) g_source_remove(pending_);
    DestroyWindow(window_);
  }

  // The combo box that reported the change is still in its handler: the new face is
  // shown from the main context's next turn, with the reports held meanwhile.
  void Update(const gui::ConfigFace& face) override {
    face_ = face;
    if (pending_ != 0) return;
    pending_ = g_idle_add(+[](gpointer self) -> gboolean {
      auto* window = static_cast<ConfigWindow*>(self);
      window->pending_ = 0;
      window->Show(window->face_);
      return G_SOURCE_REMOVE;
    }, this);
  }

 private:
  // A drop-down list with an editable text, showing `index` (or `text` when none); set up
  // before the change handler is connected, so that the opening selection reports nothing.
  GtkWidget* NewCombo(const std::vector<std::string>& items, int index, const std::string& text) {
    GtkWidget* box = gtk_combo_box_text_new_with_entry();
    gtk_entry_set_activates_default(EntryOf(box), TRUE);
    Fill(box, items, index, text);
    return box;
  }

  // Puts `items` in `box` and shows `index` (or `text`), touching only what differs from
  // what it shows, so that an edit being typed keeps its place.
  void Fill(GtkWidget* box, const std::vector<std::string>& items, int index, const std::string& text) {
    std::vector<std::string>& shown = items_[box];
    const bool same = shown == items;
    if (!same) {
      gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(box));
      for (const auto& item : items) gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(box), item.c_str());
      shown = items;
    }
    if (index >= 0) {
      if (!same || gtk_combo_box_get_active(GTK_COMBO_BOX(box)) != index) gtk_combo_box_set_active(GTK_COMBO_BOX(box), index);
    } else if (text != gtk_entry_get_text(EntryOf(box))) {
      gtk_entry_set_text(EntryOf(box), text.c_str());
    }
  }

  void Show(const gui::ConfigFace& face) {
    quiet_ = true;
    Fill(port_, face.ports, face.port_index, face.port_text);
    Fill(device_, face.devices, face.device_index, face.device_text);
    quiet_ = false;
    gtk_label_set_text(GTK_LABEL(note_), face.device_note.c_str());
    ShowPortProblem(face.port_problem);
  }

  void ShowPortProblem(const std::string& problem) {
    gtk_label_set_text(GTK_LABEL(problem_), problem.c_str());
    gtk_widget_set_tooltip_text(problem_, problem.empty() ? nullptr : problem.c_str());
  }

  void Report(GtkComboBox* box) {
    if (quiet_) return;
    const int index = gtk_combo_box_get_active(box);
    const std::string text = gtk_entry_get_text(EntryOf(GTK_WIDGET(box)));
    if (GTK_WIDGET(box) == device_) {
      // Each key typed changes the text: only an item picked is a choice.
      if (index >= 0) events_.device_changed(index, text);
      return;
    }
    auto& report = GTK_WIDGET(box) == model_ ? events_.model_changed : events_.port_changed;
    report(index, text);
  }

  gui::ConfigEvents events_;
  gui::ConfigFace face_;
  std::map<GtkWidget*, std::vector<std::string>> items_;  // what each box lists
  guint pending_ = 0;
  bool quiet_ = false;  // the window fills its boxes itself
  GtkWidget* window_ = nullptr;
  GtkWidget* model_ = nullptr;
  GtkWidget* port_ = nullptr;
  GtkWidget* device_ = nullptr;
  GtkWidget* note_ = nullptr;
  GtkWidget* problem_ = nullptr;
};

}  // namespace

std::unique_ptr<gui::ConfigWindow> OpenConfigWindow(const gui::ConfigFace& face, gui::ConfigEvents events) {
  return std::make_unique<ConfigWindow>(face, std::move(events));
}

}  // namespace tidelnk::gtk
