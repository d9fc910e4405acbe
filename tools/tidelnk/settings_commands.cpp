// model, config, ports: the settings (port number, device of each port,
// organiser model) and the serial ports of this computer.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link_session.h"
#include "serial_ports.h"
#include "tidelnk/tidelnk.h"
#include "tidelnk/tidelnk_ext.h"
#include "tool.h"

namespace tidelnk::cli {
namespace {

const std::string ModelHint =
    "choose it with `tidelnk config --model zr5000` (ZR-5000 Zaurus) or `tidelnk config --model iq` (IQ and ZQ "
    "models)";

// The configured port number, whose device `config --device` names.
int ConfiguredPort() {
  const int port = IRGETPORT();
  // A number outside 1 to 4 opens COM1, as the library does.
  return port >= 1 && port <= 4 ? port : 1;
}

int16_t ModelArgument(const std::string& text) {
  const auto model = ParseModel(text);
  if (!model) throw CommandFailure(ExitUsage, "\"" + text + "\" is no model: give zr5000 (or 1) or iq (or 0).");
  return *model;
}

void AddModel(CLI::App& app, Tool& tool) {
  auto model = std::make_shared<std::string>();
  auto* command = app.add_subcommand("model", "Show the organiser model, or set it to N (zr5000 = 1, iq = 0)");
  command->add_option("N", *model, "zr5000 (or 1) or iq (or 0)");
  command->callback([&tool, model] {
    tool.run = [&tool, model] {
      const std::optional<int16_t> chosen = model->empty() ? std::nullopt : std::optional(ModelArgument(*model));
      LinkSession link(tool, {.port = false});
      if (chosen) {
        IRSETMODEL(*chosen);
        const std::string name = ModelName(link.Model());
        link.SaveSettings();
        tool.Say("The model is now " + name + ".");
        return ExitSuccess;
      }
      const int current = link.Model();
      if (current != 0 && current != 1) {
        if (const std::string problem = SettingsProblem(true); !problem.empty()) {
          throw CommandFailure(ExitLocalFile, "The settings file cannot be read (" + problem +
                                                  "): make it readable, or move it away to start afresh.");
        }
      }
      std::printf("%s\n", ModelName(current).c_str());
      if (current != 0 && current != 1) tool.Say("No model is chosen: " + ModelHint + ".");
      return ExitSuccess;
    };
  });
}

void AddConfig(CLI::App& app, Tool& tool) {
  struct Options {
    int port = 0;
    std::string device;
    std::string model;
  };
  auto options = std::make_shared<Options>();
  auto* command = app.add_subcommand(
      "config", "Choose the port and model in the configuration dialog, or with the options (no dialog)");
  command->add_option("--port", options->port, "The port number, 1 to 4 (COM1 to COM4)")->check(CLI::Range(1, 4));
  command->add_option("--device", options->device,
                      "The device of the configured port (or of --port's), e.g. /dev/serial/by-id/usb-...")
      ->type_name("PATH");
  command->add_option("--model", options->model, "The organiser model: zr5000 or iq")
      ->check(CLI::IsMember({"zr5000", "iq"}));
  command->callback([&tool, options] {
    tool.run = [&tool, options] {
      const Options& o = *options;
      if (o.port == 0 && o.device.empty() && o.model.empty()) {
        IRSHOWCONFIG();
        return ExitSuccess;
      }
      const int device_port = !o.device.empty() && o.port == 0 ? ConfiguredPort() : o.port;
      const std::optional<int16_t> model = o.model.empty() ? std::nullopt : std::optional(ModelArgument(o.model));
      LinkSession link(tool, {.port = false});
      if (o.port != 0) {
        const int16_t opened = IRSETPORT(static_cast<int16_t>(o.port));
        if (opened == 2 || !SettingsProblem(false).empty()) link.SaveSettings();  // throws with the reason
        if (opened != 1) {
          char reason[512];
          (void)IRPORTERROR(reason, sizeof reason);
          tool.Warn("COM" + std::to_string(o.port) + " cannot be opened now (" + reason + "); it is chosen all the same");
        }
        tool.Say("The port is now COM" + std::to_string(o.port) + ".");
      }
      if (!o.device.empty()) {
        // The settings outlive the current folder: a relative path is kept as an absolute one.
        std::error_code error;
        const std::string device = std::filesystem::absolute(o.device, error).string();
        switch (IRSETDEVICE(static_cast<int16_t>(device_port), device.c_str())) {
          case 1:
            break;
          case 2:
            link.SaveSettings();  // throws with the reason
            throw CommandFailure(ExitLocalFile, "The settings file cannot be written: check TIDELNK_CONFIG_DIR (or "
                                                "~/.config/tidelnk).");
          default:
            throw CommandFailure(ExitUsage, "\"" + o.device + "\" cannot name a device: give a path on one line.");
        }
        if (!std::filesystem::exists(device, error)) tool.Warn(device + " does not exist now");
        tool.Say("COM" + std::to_string(device_port) + " is now " + device + ".");
      }
      if (model) IRSETMODEL(*model);
      const std::string name = ModelName(link.Model());
      link.SaveSettings();
      if (model) tool.Say("The model is now " + name + ".");
      return ExitSuccess;
    };
  });
}

void AddPorts(CLI::App& app, Tool& tool) {
  auto* command = app.add_subcommand("ports", "List the serial ports: device, /dev/serial/by-id names, USB adaptor");
  command->callback([&tool] {
    tool.run = [&tool] {
      const std::vector<SerialPortInfo> ports = ListSerialPorts();
      for (const SerialPortInfo& port : ports) {
        for (const std::string& line : DescribePort(port)) std::printf("%s\n", line.c_str());
      }
      if (ports.empty()) {
        tool.Say("No serial ports were found: plug in the adaptor (USB adaptors appear as /dev/ttyUSB0 or "
                 "/dev/ttyACM0).");
      }
      return ExitSuccess;
    };
  });
}

}  // namespace

void AddSettingsCommands(CLI::App& app, Tool& tool) {
  AddModel(app, tool);
  AddConfig(app, tool);
  AddPorts(app, tool);
}

}  // namespace tidelnk::cli
