// The configuration dialog: the organiser model and the serial port, each
// taking effect the moment it is chosen.  It keeps no state of its own: it
// works on the settings in memory and on the link object, whose port a port
// change closes and opens again.  Beside the port it offers the device that
// the port opens, picked from the serial ports that are there or typed as a
// path, and it shows a port whose device is missing as missing.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dialogs/controls.h"
#include "platform/serial_devices.h"

namespace tidelnk {

class TIrLink;
class TForm1;

// How the dialog reaches the person: shown modally, it returns once the dialog has closed
// (the view calls the handlers as the person chooses, and Button1Click to close).
class ConfigView {
 public:
  virtual ~ConfigView() = default;
  virtual void ShowModal(TForm1& form) = 0;
};

inline constexpr const char* ConfigErrorText = "An exception occurred on TIDELNK.DLL";

class TForm1 {
 public:
  // Creating the dialog runs FormCreate.
  TForm1(TIrLink& link, std::unique_ptr<ConfigView> view);
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  std::string Caption{"Configure Organiser Comms"};
  TComboBox cmbModel{{"ZR 5000 Zaurus", "IQ or ZQ with IR Port"}, -1, "cmbModel"};
  TComboBox cmbComPort{{"Com 1", "Com 2", "Com 3", "Com 4"}, -1, "cmbComPort"};
  TLabel Label1{"Organiser Model"};
  TLabel Label2{"Communications Port"};
  TButton Button1{"Ok"};
  // The device that each port item opens (beside its caption in the views).
  std::vector<std::string> PortDevices;
  // Why the port could not be opened after the last port change; empty when it opened.
  std::string PortProblem;

  // The device of the port selected (of the port in force when none is): its items are
  // the serial ports that are there, each by its stable names and then by its device; its
  // text is the device that the port opens now, or a path being typed.
  TLabel Label3{"Device of the port"};
  TComboBox cmbDevice;
  // Whether the device of each port item is there (beside PortDevices).
  std::vector<bool> PortDeviceThere;

  // Reads the settings file and selects the port and the model it holds, without running
  // the change handlers.
  void FormCreate();
  // By the item selected: "ZR 5000 Zaurus" and no item select model 1, "IQ or ZQ with IR
  // Port" model 0, in memory only.
  void cmbModelChange();
  // Closes the link (saving the settings with the old port), stores and saves the port of
  // the selected item (0 when none), and opens the link again on it.
  void cmbComPortChange();
  // Saves the settings and closes the dialog.
  void Button1Click();

  // Names the device in cmbDevice's text (an item picked, or a path typed; empty gives the
  // port its own device back) for the port selected, in the settings file at once, and
  // opens the link again on it.  A path that is not whole is refused with a reason in
  // PortProblem, and nothing changes.
  void cmbDeviceChange();
  // Reads again which device each port opens and which are there, and shows in cmbDevice
  // the one of the port selected: when the dialog is made, and after each change of the
  // port or the device.
  void ShowDevices();
  // A port item as the views show it: "Com 1  /dev/ttyS0", and "(missing)" behind a
  // device that is not there.
  std::string PortCaption(size_t index) const;
  // What to say beside cmbDevice when the device of the port selected is not there; empty
  // when it is.
  std::string DeviceNote() const;

  // Shows the dialog until Ok closes it: mrOk, or mrNone when a view closed it otherwise.
  int ShowModal();

 private:
  // The COM number of the port selected; the one in force when no item is.
  int SelectedPort() const;

  TIrLink& link_;
  std::unique_ptr<ConfigView> view_;
  int modal_result_ = mrNone;
};

// The serial ports that the device list offers: the machine's (tests give their own, and
// nullptr gives the machine's back).
void SetSerialDeviceFinderForTesting(std::function<std::vector<platform::SerialDevice>()> finder);

// IRSHOWCONFIG: creates the dialog with the process's view, shows it and frees it.  An
// error raised meanwhile is shown as a warning message instead, and goes no further.
void ShowConfiguration(TIrLink& link);

}  // namespace tidelnk
