// tidelnk: the command-line tool.  One subcommand per capability of the
// library, built on its exported functions alone; data on stdout, progress
// and messages on stderr, and an exit code for each kind of outcome.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "closest_name.h"
#include "exit_codes.h"
#include "host_system.h"
#include "serial_ports.h"
#include "signals.h"
#include "subcommands.h"
#include "tool.h"

namespace tidelnk::cli {
namespace {

constexpr int MaxComPort = 9;

// Relative paths in the environment would point elsewhere once the tool changes its
// current folder (as a backup does), so they are made absolute first.
void MakeAbsolute(const char* name) {
  const char* value = std::getenv(name);
  if (value != nullptr && *value != '\0' && !std::filesystem::path(value).is_absolute()) SetEnvironment(name, AbsolutePath(value));
}

// The library reads TIDELNK_COM1..9 before its settings and TIDELNK_UI when a dialog
// comes up: the global options become those variables for this process.
void ApplyEnvironment(const GlobalOptions& options) {
  if (!options.device.empty()) {
    const std::string device = DeviceAsGiven(options.device);
    for (int n = 1; n <= MaxComPort; ++n) SetEnvironment(("TIDELNK_COM" + std::to_string(n)).c_str(), device);
  }
  if (!options.ui.empty()) {
    SetEnvironment("TIDELNK_UI", options.ui);
  } else if (options.quiet) {
    SetEnvironment("TIDELNK_UI", "none");
  } else if (std::getenv("TIDELNK_UI") == nullptr) {
    // A command-line tool shows its dialogs in the terminal view unless windows are asked
    // for, wherever its output goes: progress on stderr (redrawn in place on a terminal,
    // one line for each file into a file or a pipe), prompts on the controlling terminal
    // when it has one.  The library's own choice, for other programs, stays as it is.
    SetEnvironment("TIDELNK_UI", "tty");
  }
  for (const char* name : {"TIDELNK_CONFIG_DIR", "TIDELNK_KEY_DIR", "TMPDIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
    MakeAbsolute(name);
  }
}

constexpr const char* Environment =
    "\nEnvironment:\n"
    "  TIDELNK_COM1..TIDELNK_COM9  device of COM1..COM9 (--device sets them for one run)\n"
    "  TIDELNK_UI                  gui, tty or none (--ui; default tty)\n"
    "  TIDELNK_CONFIG_DIR          folder of the settings file TIDELNK.INI\n";

}  // namespace
}  // namespace tidelnk::cli

namespace tidelnk::cli {
namespace {

// Runs the chosen subcommand and gives its exit code.  A signal that came before it ends
// the run as a cancel; one that the subcommand met ends it as a cancel too, with what was
// done before it; one that came once its work was done cancels nothing.  A run whose
// standard output could not be written never ends as a success.
int Run(const Tool& tool) {
  int code = ExitUsage;
  {
    const RunScope run;
    try {
      StopIfSignalled();
      code = tool.run ? tool.run() : ExitUsage;
    } catch (const CommandFailure& failure) {
      std::fprintf(stderr, "tidelnk: %s\n", failure.what());
      code = failure.code();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "tidelnk: %s\n", error.what());
      code = ExitFailed;
    }
  }
  if (!FinishStandardOutput() && code == ExitSuccess) {
    std::fprintf(stderr, "tidelnk: Cannot write to standard output: %s.\n", std::strerror(errno));
    code = ExitLocalFile;
  }
  if (code == ExitSuccess && SignalReceived() != 0) {
    std::fprintf(stderr, "tidelnk: The signal came after the work was done: nothing was cancelled.\n");
  }
  return code;
}

}  // namespace
}  // namespace tidelnk::cli

namespace tidelnk::cli {
namespace {

using Adder = CLI::App* (*)(CLI::App&, Tool&);

struct Group {
  const char* title;
  std::vector<Adder> adders;
};

// The groups of --help, in this order, and the subcommands of each in theirs.
const Group Groups[] = {
    {"Everyday jobs", {AddDir, AddFetch, AddSend, AddBackup, AddRestore}},
    {"Backup files (no organiser needed)", {AddBackupList, AddBackupExtract, AddVerify}},
    {"The organiser", {AddOnline, AddConnect, AddInfo, AddPassword, AddWait, AddError, AddTransfer}},
    {"Settings and ports", {AddConfig, AddModel, AddPorts}},
    {"Raw commands", {AddReceive, AddQuery, AddSendCommand}},
};

// The subcommands chosen, as the command line names them: "backup", "transfer fetch".
std::string ChosenCommand(const CLI::App& app) {
  std::string chosen;
  for (const CLI::App* at = &app;;) {
    const auto selected = at->get_subcommands();
    if (selected.empty()) return chosen;
    at = selected.front();
    chosen += (chosen.empty() ? "" : " ") + at->get_name();
  }
}

std::vector<std::string> SubcommandNames(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::App* sub : app.get_subcommands({})) {
    names.push_back(sub->get_name());
    for (const std::string& alias : sub->get_aliases()) names.push_back(alias);
  }
  return names;
}

// Every error of the command line as the tool's other errors are: "tidelnk: " and a
// sentence that says what to do.
std::string FailureMessage(const CLI::App* app, const CLI::Error& error) {
  const std::string what = error.what();
  // An error of a global option is the tool's, whichever subcommand follows it.
  const auto options = app->get_options();
  const bool global = std::any_of(options.begin(), options.end(), [&what](const CLI::Option* option) {
    const std::string name = option->get_name();
    return !name.empty() && what.rfind(name + ":", 0) == 0;
  });
  const std::string chosen = global ? std::string() : ChosenCommand(*app);
  if (chosen.empty()) {
    const std::vector<std::string> words = app->remaining();
    const auto word = std::find_if(words.begin(), words.end(), [](const std::string& w) {
      return !w.empty() && w.front() != '-';
    });
    if (word != words.end()) {
      const auto closest = ClosestName(*word, SubcommandNames(*app));
      return "tidelnk: There is no subcommand \"" + *word + "\"" +
             (closest ? ": did you mean " + *closest + "?" : ": `tidelnk --help` lists them.") + "\n";
    }
    if (words.empty() && error.get_name() == "RequiredError") {
      return "tidelnk: Give a subcommand: `tidelnk --help` lists them.\n";
    }
    return "tidelnk: " + what + ": `tidelnk --help` says more.\n";
  }
  return "tidelnk: " + chosen + ": " + what + ": `tidelnk " + chosen + " --help` says more.\n";
}

}  // namespace
}  // namespace tidelnk::cli

int main(int argc, char** argv) {
  using namespace tidelnk::cli;
  InstallSignalHandlers();
  HoldStandardDescriptors();
  Tool tool;
  CLI::App app{"Exchange files with a Sharp organiser (ZR-5000 Zaurus, IQ and ZQ models) over a serial line.",
               "tidelnk"};
  app.failure_message(FailureMessage);
  app.set_version_flag("--version", "tidelnk " TIDELNK_VERSION);
  app.footer(std::string("\n") + ExitCodeTable + Environment + "\nSee tidelnk(1) for more.");
  app.require_subcommand(1);
  app.add_option("--device", tool.options.device,
                 std::string("The device of the serial port for this run, e.g. ") + ExampleDevice())
      ->type_name("PATH");
  app.add_option("--ui", tool.options.ui, "Where dialogs and progress show: gui, tty or none")
      ->check(CLI::IsMember({"gui", "tty", "none"}));
  app.add_flag("-q,--quiet", tool.options.quiet, "No progress and no messages but errors (and --ui none)");
  app.add_flag("-v,--verbose", tool.options.verbose, "Say more about each step");
  app.add_flag("--trace", tool.options.trace,
               "Every packet both ways, decoded and in hex, on stderr, with the milliseconds since the start "
               "(passwords as asterisks)");
  for (const Group& group : Groups) {
    for (const Adder add : group.adders) add(app, tool)->group(group.title);
  }

  int code = ExitSuccess;
  try {
    app.parse(argc, argv);
    ApplyEnvironment(tool.options);
    code = Run(tool);
  } catch (const CLI::ParseError& error) {
    code = app.exit(error) == 0 ? ExitSuccess : ExitUsage;
  }
  FollowQuit();
  return code;
}
