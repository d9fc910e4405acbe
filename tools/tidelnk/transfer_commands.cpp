// receive, wait, transfer: an answer into a file, a file that the organiser
// sends on its own, and data records.  What arrives is written into a
// temporary file beside its destination and renamed over the destination only
// when it is whole.
#include <memory>
#include <string>

#include "file_run.h"
#include "link_session.h"
#include "local_files.h"
#include "output_target.h"
#include "signals.h"
#include "subcommands.h"
#include "summary.h"
#include "tidelnk/tidelnk.h"
#include "tool.h"

namespace tidelnk::cli {
namespace {

// Both directions go through IRFILETRANSFER, whose third argument is the local path: the file to
// read when sending, the target's path when fetching.
constexpr uint16_t DirectionSend = 1;
constexpr uint16_t DirectionFetch = 2;

}  // namespace

CLI::App* AddReceive(CLI::App& app, Tool& tool) {
  struct Options {
    std::string command;
    std::string file;
  };
  // The parser fills these fields after this function has returned, so they live in a shared_ptr
  // that the callbacks keep alive.
  auto options = std::make_shared<Options>();
  auto* command = app.add_subcommand(
      "receive", "Send COMMAND and write the organiser's answer into FILE as it comes (a file image with its header)");
  command->add_option("COMMAND", options->command, "The command, e.g. \"FILE RECEIVE S1:MEMO.TXT\"")->required();
  command->add_option("FILE", options->file, "The local file (replaced only when the answer is complete)")->required();
  // Parsing only stores the work in tool.run; the file and the link are not touched until that is
  // called.
  command->callback([&tool, options] {
    tool.run = [&tool, options] {
      // Made before the link session: a destination that is refused ends the command before any
      // talk with the organiser, and on the way out the session is destroyed first.
      OutputTarget target(options->file);
      LinkSession link(tool, {});
      Stopwatch clock;
      const ProgressTitle title(1, 1, options->file);
      // The library is given target.path(), and `written` pairs that path with the name the user
      // gave. The commit below has no test of its own, so keeping the old FILE after a failed call
      // rests on Expect not returning then.
      link.Expect(link.Talk([&] { return IRRECEIVEFILE(options->command.c_str(), target.path().c_str()); }),
                  {.failed = "The answer did not arrive complete: " + NotKept(target),
                   .file_problem = "Cannot write " + target.path() + ": check the folder.",
                   .out_of_range = "The command is longer than 511 characters: shorten it.",
                   .written = {{target.path(), options->file}}});
      // Measured before the commit, which moves the temporary file away: FileSizeOf gives 0 for a
      // path that is not there.
      const uint64_t size = FileSizeOf(target.path());
      // Success is reported only after this, since a commit that fails throws and leaves the old
      // file in place.
      CommitFile(target);
      tool.Say("Wrote the answer (" + Bytes(size) + ") to " + options->file + " in " + clock.Elapsed() + ".");
      return ExitSuccess;
    };
  });
  return command;
}

// Works as receive does, with the same order of target, session, call, size and commit, but sends
// no command: IRGET takes what the organiser starts.
CLI::App* AddWait(CLI::App& app, Tool& tool) {
  auto file = std::make_shared<std::string>();
  auto* command = app.add_subcommand("wait", "Wait for a file that the organiser sends on its own, into FILE");
  command->alias("get");
  command->add_option("FILE", *file, "The local file (replaced only when the transfer is complete)")->required();
  command->callback([&tool, file] {
    tool.run = [&tool, file] {
      OutputTarget target(*file);
      LinkSession link(tool, {});
      // Said before the call that waits, because the person has to start the transfer on the
      // organiser.
      tool.Say("Waiting for the organiser on " + link.Device() + " to send (start the transfer on it; Ctrl-C stops) ...");
      // Starts before the organiser sends, so the time shown includes the wait for the person.
      Stopwatch clock;
      const ProgressTitle title(1, 1, *file);
      link.Expect(link.Talk([&] { return IRGET(target.path().c_str()); }),
                  {.failed = "The transfer did not complete: " + NotKept(target),
                   .file_problem = "Cannot write " + target.path() + ": check the folder.",
                   .written = {{target.path(), *file}}});
      const uint64_t size = FileSizeOf(target.path());
      CommitFile(target);
      tool.Say("Received " + Bytes(size) + " into " + *file + " in " + clock.Elapsed() + ".");
      return ExitSuccess;
    };
  });
  return command;
}

// Both subcommands fill the same Options, and exactly one of them must be given, so one callback
// sets tool.run; "transfer" itself has no work of its own.
CLI::App* AddTransfer(CLI::App& app, Tool& tool) {
  struct Options {
    std::string local;
    std::string name;
    int type = 0;
  };
  auto options = std::make_shared<Options>();
  auto* transfer = app.add_subcommand("transfer", "Move data records (the organiser's .BOX and .IDX files)");
  transfer->require_subcommand(1);
  auto* send = transfer->add_subcommand("send", "Send the records of LOCAL (\"DATA SEND\"); NAME is not used");
  send->add_option("LOCAL", options->local, "The local file of records")->required();
  // Not required: when left out it stays empty and is passed on so.
  send->add_option("NAME", options->name, "The records' name (kept for symmetry; the organiser names them)");
  auto* fetch = transfer->add_subcommand("fetch", "Fetch the records NAME (as NAME.IDX) into LOCAL");
  // The source comes first in both subcommands, so NAME and LOCAL change places against send.
  fetch->add_option("NAME", options->name, "The records' name, e.g. MEMO (\".IDX\" is added)")->required();
  fetch->add_option("LOCAL", options->local, "The local file (replaced only when the records are complete)")
      ->required();
  for (auto* sub : {send, fetch}) {
    // The check runs during parsing, so the later cast to uint16_t sees only 0 or 1.
    sub->add_option("--type", options->type, "0 or 1: how the first block is treated (as for send --type)")
        ->check(CLI::Range(0, 1));
  }
  send->callback([&tool, options] {
    tool.run = [&tool, options] {
      // The library opens the file by its path itself. Opening it here too refuses a missing file
      // or a folder before the link is used, and gives the size for the last message.
      const LocalFile records(options->local);
      LinkSession link(tool, {.model = true});
      // Connects before the clock starts, so the time shown leaves the connecting out.
      link.Connect();
      Stopwatch clock;
      link.Expect(link.Talk([&] {
                    return IRFILETRANSFER(DirectionSend, static_cast<uint16_t>(options->type),
                                          options->local.c_str(), options->name.c_str());
                  }),
                  {.failed = "The organiser did not take the records (`tidelnk error` may say why).",
                   .file_problem = "Cannot read " + options->local + ": check that it is there and readable.",
                   .out_of_range = "The model in force cannot move records: choose it with `tidelnk config --model`."});
      // Reached only when Expect has accepted the result; send has no local file to commit, so
      // this stands where the others commit.
      NoteWorkDone();
      tool.Say("Sent the records of " + options->local + " (" + Bytes(records.size()) + ") in " + clock.Elapsed() +
               ".");
      return ExitSuccess;
    };
  });
  fetch->callback([&tool, options] {
    tool.run = [&tool, options] {
      OutputTarget target(options->local);
      LinkSession link(tool, {.model = true});
      link.Connect();
      Stopwatch clock;
      const ProgressTitle title(1, 1, options->name + ".IDX");
      link.Expect(link.Talk([&] {
                    // NAME goes to the library as typed; this code adds ".IDX" only to the title
                    // and the messages.
                    return IRFILETRANSFER(DirectionFetch, static_cast<uint16_t>(options->type),
                                          target.path().c_str(), options->name.c_str());
                  }),
                  {.failed = "The records " + options->name + ".IDX did not arrive complete: " + NotKept(target),
                   .file_problem = "Cannot write " + target.path() + ": check the folder.",
                   .out_of_range = "The model in force cannot move records: choose it with `tidelnk config --model`.",
                   .written = {{target.path(), options->local}}});
      // As in receive, the size is taken while the temporary file is still at this path.
      const uint64_t size = FileSizeOf(target.path());
      CommitFile(target);
      tool.Say("Fetched " + options->name + ".IDX (" + Bytes(size) + ") into " + options->local + " in " +
               clock.Elapsed() + ".");
      return ExitSuccess;
    };
  });
  return transfer;
}


}  // namespace tidelnk::cli
