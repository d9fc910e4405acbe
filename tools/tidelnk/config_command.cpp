// config: the settings (the port number, the device of each port, the organiser
// model, the remembered password), in the configuration dialog, by options, or
// printed.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "host_system.h"
#include "link_session.h"
#include "serial_ports.h"
#include "subcommands.h"
#include "tidelnk/tidelnk.h"
#include "tidelnk/tidelnk_ext.h"
#include "tool.h"

namespace tidelnk::cli {
namespace {

// Zero and empty strings mean that an option was not given. Changes() leaves out show, because
// printing alters nothing and needs no save.
struct ConfigOptions {
  int port = 0;
  std::string device;
  std::string model;
  bool show = false;
  bool forget_password = false;
  bool Changes() const { return port != 0 || !device.empty() || !model.empty() || forget_password; }
};

// Whether the configuration dialog has somewhere to show: windows asked for, or a terminal.
bool DialogCanShow() {
  // The variable overrides the terminal test only with exactly "none" or "gui"; another value
  // counts as unset. Standard output is not consulted, so redirecting it alone does not rule the
  // dialog out.
  const char* ui = std::getenv("TIDELNK_UI");
  if (ui != nullptr && std::strcmp(ui, "none") == 0) return false;
  if (ui != nullptr && std::strcmp(ui, "gui") == 0) return true;
  return IsTerminal(StandardInputStream) || IsTerminal(StandardErrorStream);
}

// Gives, for example, "COM2 (/dev/ttyS1)", or just "COM2" when DeviceOfPort has no device to
// report.
std::string PortAndDevice(int port) {
  const std::string device = DeviceOfPort(port);
  return "COM" + std::to_string(port) + (device.empty() ? "" : " (" + device + ")");
}

// The settings in force, as `config --show` prints them: a name and its value a line.
std::string SettingsText(const Tool& tool, const LinkSession& link) {
  const ConfiguredDevice device = DeviceInForce(tool);
  char path[4096];
  // The buffer is read only after a result of 1; otherwise the line tells how to get a settings
  // folder.
  const std::string settings = IRSETTINGSPATH(path, sizeof path) == 1
                                   ? std::string(path)
                                   : std::string("none: there is no settings folder (set TIDELNK_CONFIG_DIR)");
  return "port      COM" + std::to_string(device.port) + "\n" +           //
         "device    " + device.path + " (" + SourceName(device) + ")\n" +  //
         "model     " + ModelName(link.Model()) + "\n" +                    //
         "password  " + (IRPASSWORDREMEMBERED() == 1 ? "remembered (sealed)" : "none remembered") + "\n" +
         "settings  " + settings + "\n";
}

// A write of the settings file failed: the failure with the library's reason.
[[noreturn]] void SettingsNotWritten(LinkSession& link) {
  // The throw below keeps the noreturn promise should this save succeed after all. Callers rely on
  // that promise: their switch cases do not break after the call.
  link.SaveSettings();  // throws with the reason
  throw CommandFailure(ExitLocalFile, "The settings file cannot be written: check TIDELNK_CONFIG_DIR (or "
                                      "~/.config/tidelnk).");
}

void ChoosePort(const Tool& tool, LinkSession& link, int port) {
  const int16_t opened = IRSETPORT(static_cast<int16_t>(port));
  // A settings failure is dealt with before the port's own result, so that the warning below does
  // not claim a choice that could not be stored.
  if (opened == 2 || !SettingsProblem(false).empty()) link.SaveSettings();  // throws with the reason
  // A port that does not open is a warning and not a failure: the number can be chosen before the
  // device is connected.
  if (opened != 1) {
    char reason[512];
    (void)IRPORTERROR(reason, sizeof reason);
    tool.Warn(PortAndDevice(port) + " cannot be opened now (" + reason + "); it is chosen all the same");
  }
  tool.Say("The port is now " + PortAndDevice(port) + ".");
}

void NameDevice(const Tool& tool, LinkSession& link, int port, const std::string& given) {
  // The settings outlive the current folder: a relative path is kept as an absolute one.
  const std::string device = DeviceAsGiven(given);
  // The library gets the absolute path, while the refusal below quotes the words as the user typed
  // them.
  switch (IRSETDEVICE(static_cast<int16_t>(port), device.c_str())) {
    case 1:
      break;
    case 2:
      SettingsNotWritten(link);
    default:
      throw CommandFailure(ExitUsage, "\"" + given + "\" cannot name a device: give a path on one line.");
  }
  // Checked only once the name is accepted, and only warned about, so a device can be named while
  // it is absent.
  if (!DeviceIsPresent(device)) tool.Warn(device + " does not exist now");
  tool.Say("COM" + std::to_string(port) + " is now " + device + ".");
}

void ForgetPassword(const Tool& tool, LinkSession& link) {
  // Asked before the password is forgotten, since afterwards the two closing messages could no
  // longer be told apart.
  const bool remembered = IRPASSWORDREMEMBERED() == 1;
  switch (IRFORGETPASSWORD()) {
    case 1:
      break;
    case 2:
      SettingsNotWritten(link);
    default:
      throw CommandFailure(ExitFailed, "The library refused to forget the password.");
  }
  tool.Say(remembered ? "The remembered password is forgotten." : "No password was remembered.");
}

int RunConfig(const Tool& tool, const ConfigOptions& o) {
  // The dialog opens only for a bare `config`. With any option, or where no dialog can show, the
  // run goes on below, and a bare `config` then prints the settings.
  if (!o.Changes() && !o.show && DialogCanShow()) {
    IRSHOWCONFIG();
    return ExitSuccess;
  }
  // The device goes to the configured port unless --port chooses another.
  const int device_port = !o.device.empty() && o.port == 0 ? ConfiguredPort() : o.port;
  // The model argument is converted before the session exists and before any setting is touched.
  const std::optional<int16_t> model = o.model.empty() ? std::nullopt : std::optional(ModelArgument(o.model));
  LinkSession link(tool, {.port = false});
  if (o.port != 0) ChoosePort(tool, link, o.port);
  if (!o.device.empty()) NameDevice(tool, link, device_port, o.device);
  if (o.forget_password) ForgetPassword(tool, link);
  if (model) IRSETMODEL(*model);
  // Read back from the link after IRSETMODEL, so the message at the end names the model the link
  // reports rather than the option's text.
  const std::string name = ModelName(link.Model());
  if (!o.Changes()) ExpectReadableSettings(link.Model());
  // The text is composed before the save but printed after it: if the save throws, neither the
  // listing nor the model message appears.
  const std::string shown = SettingsText(tool, link);
  if (o.Changes()) link.SaveSettings();
  if (model) tool.Say("The model is now " + name + ".");
  if (o.show || !o.Changes()) std::fputs(shown.c_str(), stdout);
  return ExitSuccess;
}

}  // namespace

// Parsing only fills the options and stores the run in tool.run; nothing is changed until that is
// called. Both lambdas share ownership of the options, which therefore outlive this function,
// while tool is held by reference and must itself outlive the command.
CLI::App* AddConfig(CLI::App& app, Tool& tool) {
  auto options = std::make_shared<ConfigOptions>();
  auto* command = app.add_subcommand(
      "config", "Show or choose the settings: with the options, in the configuration dialog, or printed (--show)");
  // The range check refuses an explicit 0, which keeps 0 free to mean that no port was given.
  command->add_option("--port", options->port, "The port number, 1 to 4 (COM1 to COM4)")->check(CLI::Range(1, 4));
  command->add_option("--device", options->device,
                      std::string("The device of the configured port (or of --port's), e.g. ") + ExampleDevice())
      ->type_name("PATH");
  command->add_option("--model", options->model, "The organiser model: zr5000 or iq")
      ->check(CLI::IsMember({"zr5000", "iq"}));
  command->add_flag("--forget-password", options->forget_password, "Forget the remembered organiser password");
  command->add_flag("--show", options->show,
                    "Print the settings: the port and its device, the model, whether a password is remembered, and "
                    "the settings file (as config does without options where no dialog can show)");
  command->callback([&tool, options] { tool.run = [&tool, options] { return RunConfig(tool, *options); }; });
  return command;
}

}  // namespace tidelnk::cli
