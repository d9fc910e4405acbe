// The configuration dialog: the organiser model and the serial port, each
// taking effect the moment it is chosen.  It keeps no state of its own: it
// works on the settings in memory and on the link object, whose port a port
// change closes and opens again.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dialogs/controls.h"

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

  // Shows the dialog until Ok closes it: mrOk, or mrNone when a view closed it otherwise.
  int ShowModal();

 private:
  TIrLink& link_;
  std::unique_ptr<ConfigView> view_;
  int modal_result_ = mrNone;
};

// IRSHOWCONFIG: creates the dialog with the process's view, shows it and frees it.  An
// error raised meanwhile is shown as a warning message instead, and goes no further.
void ShowConfiguration(TIrLink& link);

}  // namespace tidelnk
