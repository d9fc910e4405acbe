#include "dialogs/config_dialog.h"

#include <exception>

#include "dialogs/message_dialog.h"
#include "dialogs/port_failure.h"
#include "dialogs/views.h"
#include "link/link_object.h"
#include "platform/comm.h"
#include "settings/settings.h"

namespace tidelnk {
namespace {

void Select(TComboBox& box, int index) {
  if (index < 0 || index >= static_cast<int>(box.Items.size())) return;
  box.ItemIndex = index;
  box.Text = box.Items[static_cast<size_t>(index)];
}

}  // namespace

TForm1::TForm1(TIrLink& link, std::unique_ptr<ConfigView> view) : link_(link), view_(std::move(view)) { FormCreate(); }

void TForm1::FormCreate() {
  LoadSettings();
  Select(cmbComPort, static_cast<int>(Settings.ComPort) - 1);
  if (Settings.OrganizerModel == 1) Select(cmbModel, 0);
  if (Settings.OrganizerModel == 0) Select(cmbModel, 1);
  // What each item would open now, by the map just read (as the next open hands it over).
  platform::SetCommDeviceMap(Settings.Devices);
  PortDevices.clear();
  for (int port = 1; port <= static_cast<int>(cmbComPort.Items.size()); ++port) {
    PortDevices.push_back(platform::CommDevicePath(port));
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
  modal_result_ = mrNone;
  if (view_) view_->ShowModal(*this);
  return modal_result_;
}

void ShowConfiguration(TIrLink& link) {
  try {
    TForm1 form(link, MakeConfigView());
    (void)form.ShowModal();
  } catch (const std::exception&) {
    MessageDlg(ConfigErrorText, TMsgDlgType::mtWarning);
  }
}

}  // namespace tidelnk
