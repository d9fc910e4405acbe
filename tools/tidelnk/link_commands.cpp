// online, connect, password, send-command, query, error: the link and the
// organiser's text commands.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "link_session.h"
#include "local_files.h"
#include "outside_text.h"
#include "password_file.h"
#include "signals.h"
#include "tidelnk/tidelnk.h"
#include "subcommands.h"
#include "tool.h"

namespace tidelnk::cli {
namespace {

// IRQUERYTOBUFF and IRERROR write up to 4001 bytes of answer and a NUL.
constexpr size_t AnswerBufferSize = 4002;
// An answer as text on stdout: its CR LF and CR line ends as the terminal's, and a line end
// behind the last line.
void PrintAnswer(const std::string& answer) {
  // CR LF must count as one line end, so the LF behind a CR is skipped; a lone CR still ends a
  // line. "A", CR LF, "B", CR, "C" comes out as three lines, the last with an added line end. An
  // empty answer stays empty.
  std::string text;
  for (size_t i = 0; i < answer.size(); ++i) {
    if (answer[i] == '\r') {
      text += '\n';
      if (i + 1 < answer.size() && answer[i + 1] == '\n') ++i;
    } else {
      text += answer[i];
    }
  }
  if (!text.empty() && text.back() != '\n') text += '\n';
  PrintFromOutside(text, true);
}

// Looks at this process's environment, so a setting made there counts as well as one inherited.
// Just the exact word "none" makes the dialogs silent; an unset variable does not.
bool DialogsSilent() {
  const char* ui = std::getenv("TIDELNK_UI");
  return ui != nullptr && std::strcmp(ui, "none") == 0;
}

}  // namespace

CLI::App* AddOnline(CLI::App& app, Tool& tool) {
  auto* command = app.add_subcommand("online", "Tell whether the organiser answers (an enquiry, up to 10 s)");
  command->callback([&tool] {
    // The callback only stores the work in tool.run; the link is opened when that is called, not
    // while the command line is being read.
    tool.run = [&tool] {
      LinkSession link(tool, {});
      // With no sentence for a failure, result 0 goes to Expect's "does not answer" error, which
      // is the right reading of an enquiry. The enquiry shows no dialog, so Ctrl-C has nothing to
      // cancel and ends the program.
      link.Expect(link.Talk([] {
                    const EndAtOnceScope nothing_to_cancel;
                    return IRONLINE();
                  }),
                  {});
      tool.Say("The organiser answers on " + link.Device() + ".");
      return ExitSuccess;
    };
  });
  return command;
}

CLI::App* AddConnect(CLI::App& app, Tool& tool) {
  auto* command = app.add_subcommand(
      "connect", "Connect: wait for the organiser, read its status and unlock it when it is locked");
  command->callback([&tool] {
    tool.run = [&tool] {
      // Asking for the model makes the session's constructor throw a usage error when none is
      // chosen, before the organiser is called.
      LinkSession link(tool, {.model = true});
      link.Connect();
      tool.Say("Connected to the organiser on " + link.Device() + ".");
      return ExitSuccess;
    };
  });
  return command;
}

CLI::App* AddPassword(CLI::App& app, Tool& tool) {
  // Shared because the option writes into the string after this function has returned; the copies
  // held by the lambdas keep it alive until the command has run.
  auto file = std::make_shared<std::string>();
  auto* command = app.add_subcommand(
      "password", "Unlock the organiser: the password from --file, or typed at the prompt (three tries)");
  command->add_option("--file", *file, "Read the password from the first line of FILE (- for stdin)")
      ->type_name("FILE");
  command->callback([&tool, file] {
    tool.run = [&tool, file] {
      // Checked before the link is opened, so a command that could never get a password fails as
      // wrong usage without touching the port.
      if (file->empty() && DialogsSilent()) {
        throw CommandFailure(ExitUsage,
                             "No password is given and none can be asked for (--ui none): give it with --file FILE, "
                             "or run on a terminal.");
      }
      // Empty: the library asks for the password in its dialog.
      const PasswordFile password(*file);
      // Declared after the password, so the link is closed first and the text that Unlock passes
      // on outlives it.
      LinkSession link(tool, {.model = true});
      link.Unlock(password.text());
      tool.Say("The organiser is unlocked.");
      return ExitSuccess;
    };
  });
  return command;
}

CLI::App* AddSendCommand(CLI::App& app, Tool& tool) {
  struct Options {
    std::string text;
    bool last = false;
  };
  auto options = std::make_shared<Options>();
  auto* command = app.add_subcommand("send-command", "Send TEXT to the organiser as one block (a command of its own)");
  command->add_option("TEXT", options->text, "The command, e.g. \"DATA SEND\"")->required();
  command->add_flag("--last", options->last, "Number it as the last block (FFFFh): nothing follows it");
  command->callback([&tool, options] {
    tool.run = [&tool, options] {
      LinkSession link(tool, {});
      // Result 3 becomes the sentence on length. Result 0 gives the sentence on wording when
      // enough bytes came back to count as an answer, else the "does not answer" error.
      link.Expect(link.Talk([&] { return IRSENDCOMMAND(options->text.c_str(), options->last ? 1 : 0); }),
                  {.failed = "The organiser did not take the command: check its wording (`tidelnk error` may say "
                             "why).",
                   .out_of_range = "The command is longer than 511 characters: shorten it."});
      tool.Say("The organiser took the command.");
      return ExitSuccess;
    };
  });
  return command;
}

CLI::App* AddQuery(CLI::App& app, Tool& tool) {
  auto text = std::make_shared<std::string>();
  auto* command = app.add_subcommand("query", "Send COMMAND and print the organiser's answer (up to 4001 bytes)");
  command->add_option("COMMAND", *text, "The command, e.g. \"SYSTEM RECEIVE STATUS S1:\"")->required();
  command->callback([&tool, text] {
    tool.run = [&tool, text] {
      LinkSession link(tool, {});
      auto answer = std::make_unique<char[]>(AnswerBufferSize);
      const int16_t result = link.Talk([&] { return IRQUERYTOBUFF(text->c_str(), answer.get()); });
      // Printed before the result is checked, because Expect throws: what arrived of an incomplete
      // answer is still shown. The buffer starts zeroed, so if nothing was written to it, nothing
      // is printed.
      PrintAnswer(answer.get());
      link.Expect(result, {.failed = "The organiser's answer did not arrive complete (or there was none): check the "
                                     "command's wording; `tidelnk error` may say why.",
                           .file_problem = NoScratchFileSentence()});
      return ExitSuccess;
    };
  });
  return command;
}

CLI::App* AddError(CLI::App& app, Tool& tool) {
  auto* command = app.add_subcommand("error", "Print the organiser's last error text");
  command->callback([&tool] {
    tool.run = [&tool] {
      LinkSession link(tool, {});
      auto answer = std::make_unique<char[]>(AnswerBufferSize);
      const int16_t result = link.Talk([&] { return IRERROR(answer.get()); });
      // Unlike in query, the result is checked first: a text that did not arrive properly is not
      // printed, and an empty buffer after this line means that there is no error to report.
      link.Expect(result, {.failed = "The organiser did not send its error text.",
                           .file_problem = NoScratchFileSentence()});
      if (answer[0] == '\0') {
        tool.Say("The organiser reports no error.");
      } else {
        PrintAnswer(answer.get());
      }
      return ExitSuccess;
    };
  });
  return command;
}


}  // namespace tidelnk::cli
