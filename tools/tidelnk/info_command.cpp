// info: what the organiser's system file says of it (the model, the version),
// as the library keeps it from the connect, or fetches it.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "json_text.h"
#include "link_session.h"
#include "local_files.h"
#include "outside_text.h"
#include "subcommands.h"
#include "system_file.h"
#include "tidelnk/tidelnk_ext.h"
#include "tool.h"

namespace tidelnk::cli {
namespace {

// IRSYSTEMFILE writes up to 4001 bytes of the file and a NUL.
constexpr size_t SystemFileRoom = 4002;
// The names of the fields are shown in a column this wide, as `config --show` shows its own.
constexpr size_t NameColumn = 10;

// A field a line, its name in a column ("model     IQ-8900"); another line as it is.
std::string AsText(const std::vector<SystemFileLine>& lines) {
  std::string shown;
  for (const SystemFileLine& line : lines) {
    if (line.field) {
      const std::string& name = line.field->name;
      shown += name + std::string(name.size() < NameColumn ? NameColumn - name.size() : 1, ' ') + line.field->value;
    } else {
      shown += line.text;
    }
    shown += "\n";
  }
  return shown;
}

// {"fields": {name: value, ...}, "lines": [...]}; of two fields of one name, the first.
nlohmann::json AsJson(const std::vector<SystemFileLine>& lines) {
  nlohmann::json fields = nlohmann::json::object();
  nlohmann::json texts = nlohmann::json::array();
  for (const SystemFileLine& line : lines) {
    texts.push_back(OrganiserText(line.text));
    if (line.field && !fields.contains(line.field->name)) {
      fields[line.field->name] = OrganiserText(line.field->value);
    }
  }
  return {{"fields", fields}, {"lines", texts}};
}

}  // namespace

CLI::App* AddInfo(CLI::App& app, Tool& tool) {
  auto json = std::make_shared<bool>(false);
  auto* command = app.add_subcommand("info", "Show what the organiser's system file says of it: model, version");
  command->add_flag("--json", *json,
                    "As JSON: {\"fields\": {\"model\": ..., \"version\": ...}, \"lines\": [...]} (bytes above 7Fh as "
                    "U+0080 to U+00FF)");
  command->callback([&tool, json] {
    tool.run = [&tool, json] {
      LinkSession link(tool, {.model = true});
      link.Connect();
      auto content = std::make_unique<char[]>(SystemFileRoom);
      link.Expect(link.Talk([&] { return IRSYSTEMFILE(content.get(), SystemFileRoom); }),
                  {.failed = "The organiser's system file did not arrive whole: run the command again.",
                   .file_problem = NoScratchFileSentence()});
      const std::vector<SystemFileLine> lines = ReadSystemFile(content.get());
      if (*json) {
        std::fputs(JsonDocument(AsJson(lines)).c_str(), stdout);
      } else {
        PrintFromOutside(AsText(lines), true);
      }
      if (lines.empty()) tool.Say("The organiser's system file is empty.");
      return ExitSuccess;
    };
  });
  return command;
}

}  // namespace tidelnk::cli
