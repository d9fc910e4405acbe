/*
 * Keeps the model behind the configuration dialog: what its boxes show, and what a choice does to
 * the settings and the link. Creating the form loads the settings, selects the matching items and
 * looks up the devices; the view then runs modally and calls the handlers, each of which acts at
 * once. A device change closes the link, saves, opens the link again and only then refreshes the
 * lists, since the refresh shows what that opening left in force. The outcome is left in
 * PortProblem as text for the view.
 */
#include "dialogs/config_dialog.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "dialogs/message_dialog.h"
#include "dialogs/port_failure.h"
#include "dialogs/views.h"
#include "link/link_object.h"
#include "link/port_factory.h"
#include "platform/comm.h"
#include "settings/settings.h"

namespace tidelnk {
namespace {

// An index outside the list leaves the box untouched, so a ComPort of 0, which arrives here as -1,
// selects nothing.
void Select(TComboBox& box, int index) {
  if (index < 0 || index >= static_cast<int>(box.Items.size())) return;
  box.ItemIndex = index;
  box.Text = box.Items[static_cast<size_t>(index)];
}

// An empty function means that no replacement is set, and ShowDevices then asks the platform.
std::function<std::vector<platform::SerialDevice>()>& DeviceFinder() {
  static std::function<std::vector<platform::SerialDevice>()> finder;
  return finder;
}

std::string WithoutBlanksAround(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  // For " /dev/x " the first kept character is at 1 and the last at 6, giving a length of 6.
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// "cannot write /home/me/.config/tidelnk/TIDELNK.INI: Permission denied".
std::string SettingsFailureText() {
  const SettingsFailure failure = LastSettingsFailure();
  if (failure.action.empty()) return "the settings file cannot be written";
  std::string text = "cannot " + failure.action + " " + failure.path;
  if (failure.error != 0) text += std::string(": ") + std::strerror(failure.error);
  return text;
}

}  // namespace

void SetSerialDeviceFinderForTesting(std::function<std::vector<platform::SerialDevice>()> finder) {
  DeviceFinder() = std::move(finder);
}

TForm1::TForm1(TIrLink& link, std::unique_ptr<ConfigView> view) : link_(link), view_(std::move(view)) { FormCreate(); }

void TForm1::FormCreate() {
  LoadSettings();
  Select(cmbComPort, static_cast<int>(Settings.ComPort) - 1);
  // The items run opposite to the setting's values: item 0 is model 1 and item 1 is model 0. Any
  // other value leaves the box without a selection.
  if (Settings.OrganizerModel == 1) Select(cmbModel, 0);
  if (Settings.OrganizerModel == 0) Select(cmbModel, 1);
  ShowDevices();
}

void TForm1::ShowDevices() {
  // What each item would open now, by the map read last (as the next open hands it over).
  platform::SetCommDeviceMap(Settings.Devices);
  // Both lists are indexed by port number minus 1, so they are cleared and filled together.
  PortDevices.clear();
  PortDeviceThere.clear();
  for (int port = 1; port <= static_cast<int>(cmbComPort.Items.size()); ++port) {
    PortDevices.push_back(platform::CommDevicePath(port));
    PortDeviceThere.push_back(platform::DeviceExists(PortDevices.back()));
  }
  cmbDevice.Items.clear();
  for (const platform::SerialDevice& found : DeviceFinder() ? DeviceFinder()() : platform::FindSerialDevices()) {
    cmbDevice.Items.insert(cmbDevice.Items.end(), found.stable_names.begin(), found.stable_names.end());
    cmbDevice.Items.push_back(found.device);
  }
  cmbDevice.Text = platform::CommDevicePath(SelectedPort());
  const auto item = std::find(cmbDevice.Items.begin(), cmbDevice.Items.end(), cmbDevice.Text);
  // A device in force that was not found keeps its path as text, with no item selected.
  cmbDevice.ItemIndex = item != cmbDevice.Items.end() ? static_cast<int>(item - cmbDevice.Items.begin()) : -1;
}

std::string TForm1::PortCaption(size_t index) const {
  std::string caption = index < cmbComPort.Items.size() ? cmbComPort.Items[index] : std::string();
  if (index < PortDevices.size()) caption += "  " + PortDevices[index];
  if (index < PortDeviceThere.size() && !PortDeviceThere[index]) caption += "  (missing)";
  return caption;
}

std::string TForm1::DeviceNote() const {
  // A port number below 1 wraps to a huge index here, which the size check then turns into an
  // empty note.
  const auto index = static_cast<size_t>(SelectedPort() - 1);
  if (index >= PortDeviceThere.size() || PortDeviceThere[index]) return {};
  return "Missing: nothing is there now. Plug it in, or pick or type another.";
}

int TForm1::SelectedPort() const {
  const bool item = cmbComPort.ItemIndex >= 0 && cmbComPort.ItemIndex < static_cast<int>(cmbComPort.Items.size());
  return item ? cmbComPort.ItemIndex + 1 : LinkComNumber(Settings.ComPort);
}

void TForm1::cmbDeviceChange() {
  const bool item = cmbDevice.ItemIndex >= 0 && cmbDevice.ItemIndex < static_cast<int>(cmbDevice.Items.size());
  const std::string device =
      item ? cmbDevice.Items[static_cast<size_t>(cmbDevice.ItemIndex)] : WithoutBlanksAround(cmbDevice.Text);
  // An empty name skips the check because it is a valid request: the port's own device back.
  if (!device.empty() && !platform::IsWholeDeviceName(device)) {
    PortProblem = std::string("give the device's whole path, such as ") + platform::ExampleDevice();
    return;
  }
  const int port = SelectedPort();
  // As a port change: the settings are written and the port released, the device is kept,
  // and the link opens again on the settings read back.
  (void)link_.CloseLink();
  const bool kept = SaveDevice(port, device);
  // Taken before the link opens again, so that the reason is the one this save left.
  const std::string why_not = kept ? std::string() : SettingsFailureText();
  (void)link_.OpenLink();
  // Rewrites cmbDevice.Text, which the comparison below relies on; `device` is a copy and still
  // holds what was asked for.
  ShowDevices();
  if (!kept) {
    PortProblem = "the device could not be kept (" + why_not + ")";
  } else if (!link_.IsOpen()) {
    PortProblem = PortFailureText();
  } else if (!device.empty() && cmbDevice.Text != device) {
    PortProblem = "kept for later runs; this run opens " + cmbDevice.Text;
  } else {
    PortProblem.clear();
  }
}

void TForm1::cmbModelChange() { link_.SetModel(cmbModel.ItemIndex == 1 ? 0 : 1); }

void TForm1::cmbComPortChange() {
  // A port that cannot be opened is not reported as a failure here; the views may show why.
  (void)link_.ChangePort(static_cast<uint16_t>(cmbComPort.ItemIndex + 1));
  PortProblem = link_.IsOpen() ? std::string() : PortFailureText();
}

void TForm1::Button1Click() {
  (void)SaveSettings();
  modal_result_ = mrOk;
}

int TForm1::ShowModal() {
  // Cleared first, so that a result from an earlier showing is not returned; without a view the
  // answer is mrNone at once.
  modal_result_ = mrNone;
  if (view_) view_->ShowModal(*this);
  return modal_result_;
}

void ShowConfiguration(TIrLink& link) {
  try {
    TForm1 form(link, MakeConfigView());
    (void)form.ShowModal();
  } catch (const std::exception&) {
    // The form and its view are already destroyed here, so the message does not appear over a
    // half-working dialog.
    MessageDlg(ConfigErrorText, TMsgDlgType::mtWarning);
  }
}

}  // namespace tidelnk
