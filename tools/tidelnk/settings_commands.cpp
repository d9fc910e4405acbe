// model and ports: the organiser model of the settings, and the serial ports of
// this computer (config has a file of its own).
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "json_text.h"
#include "link_session.h"
#include "serial_ports.h"
#include "subcommands.h"
#include "tidelnk/tidelnk.h"
#include "tool.h"

namespace tidelnk::cli {

// The callback only stores the job in tool.run, which runs after this function has returned. The
// parser writes N into the shared string, and the captured pointer keeps that string alive until
// then.
CLI::App* AddModel(CLI::App& app, Tool& tool) {
  auto model = std::make_shared<std::string>();
  auto* command = app.add_subcommand("model", "Show the organiser model, or set it to N (zr5000 = 1, iq = 0)");
  command->add_option("N", *model, "zr5000 (or 1) or iq (or 0)");
  command->callback([&tool, model] {
    tool.run = [&tool, model] {
      // An empty string means that N was left out, so the model is shown; with N, such as zr5000
      // for 1, it is set.
      const std::optional<int16_t> chosen = model->empty() ? std::nullopt : std::optional(ModelArgument(*model));
      LinkSession link(tool, {.port = false});
      if (chosen) {
        IRSETMODEL(*chosen);
        // The name is read back from the session, not taken from the argument, so the message
        // tells what the session now holds.
        const std::string name = ModelName(link.Model());
        link.SaveSettings();
        tool.Say("The model is now " + name + ".");
        return ExitSuccess;
      }
      const int current = link.Model();
      ExpectReadableSettings(current);
      std::printf("%s\n", ModelName(current).c_str());
      // 0 is a choice too (iq), so the hint is for values other than 0 and 1; the run still
      // succeeds.
      if (current != 0 && current != 1) tool.Say("No model is chosen: " + std::string(ModelHint) + ".");
      return ExitSuccess;
    };
  });
  return command;
}

CLI::App* AddPorts(CLI::App& app, Tool& tool) {
  auto json = std::make_shared<bool>(false);
  auto* command = app.add_subcommand("ports", WhatPortsLists());
  command->add_flag("--json", *json,
                    "As JSON: [{\"path\", \"stable_path\" (or null), \"description\", \"group\", \"access\"}, ...]");
  command->callback([&tool, json] {
    tool.run = [&tool, json] {
      const std::vector<SerialPortInfo> ports = ListSerialPorts();
      if (*json) {
        nlohmann::json listed = nlohmann::json::array();
        for (const SerialPortInfo& port : ports) {
          // Only the first by-id name goes into stable_path: a port with two lists one, a port
          // with none gets null.
          listed.push_back({{"path", port.device.string()},
                            {"stable_path", port.by_id.empty() ? nlohmann::json() : nlohmann::json(port.by_id.front().string())},
                            {"description", port.description},
                            {"group", port.group},
                            {"access", port.accessible}});
        }
        std::fputs(JsonDocument(listed).c_str(), stdout);
      } else {
        for (const SerialPortInfo& port : ports) {
          for (const std::string& line : DescribePort(port)) std::printf("%s\n", line.c_str());
        }
      }
      // This holds for both forms: with --json the empty array is written first, and finding no
      // port still counts as success.
      if (ports.empty()) {
        tool.Say(NoPortsFound());
      }
      return ExitSuccess;
    };
  });
  return command;
}

}  // namespace tidelnk::cli
