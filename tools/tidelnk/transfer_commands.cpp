// send, receive, get, transfer: moving single files and data records.  A send
// is a command and then the file; a fetch writes into a temporary file beside
// its destination and renames it over the destination only when it is whole.
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "backup_reader.h"
#include "commands/command_words.h"
#include "commands/image_header.h"
#include "link_session.h"
#include "local_files.h"
#include "output_target.h"
#include "summary.h"
#include "tidelnk/tidelnk.h"
#include "tool.h"

namespace tidelnk::cli {
namespace fs = std::filesystem;
namespace {

constexpr int16_t SendAsImage = 2;  // IRSENDFILE leaves out the image's name and blank
constexpr uint16_t DirectionSend = 1;
constexpr uint16_t DirectionFetch = 2;

const std::string NoScratch = "No scratch file can be made: check that $TMPDIR (or /tmp) is writable.";

uint64_t FileSize(const std::string& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  return error ? 0 : size;
}

std::string NotKept(const OutputTarget& target) {
  if (target.direct()) return "what arrived was not passed on to " + target.shown() + ".";
  std::error_code error;
  return fs::exists(target.shown(), error) ? target.shown() + " was left as it was."
                                           : "Nothing was written to " + target.shown() + ".";
}

struct SendOptions {
  std::string file;
  std::string as;
  bool image = false;
  std::string command;
  int type = -1;  // -1: as the kind of send implies
};

// What goes out for a file send: the drive and name it gets on the organiser, and the file
// image that follows the command (FILE itself with --image, else one made of its content in
// a scratch file, a piece at a time).
struct FileSend {
  std::string drive;
  std::string name;
  std::string image_path;
  std::unique_ptr<Scratch> made;
};

FileSend PrepareFileSend(const SendOptions& o, const LocalFile& file) {
  const std::string given = o.as.empty() ? fs::path(o.file).filename().string() : o.as;
  const DriveAndName target = SplitDrive(given);
  FileSend send{std::string(target.drive), std::string(target.name), o.file, nullptr};
  if (o.image) {
    const BackupScan scan = ScanFile(file);
    if (!scan.Whole() || scan.images.size() != 1) {
      throw CommandFailure(ExitUsage, o.file + " is not one whole file image: send it without --image.");
    }
    send.name = scan.images.front().name;
    return send;
  }
  if (!IsImageName(send.name)) {
    throw CommandFailure(ExitUsage, "\"" + send.name + "\" cannot name a file on the organiser (1 to 19 "
                                    "characters, no blanks): give another name with --as NAME.");
  }
  send.made = std::make_unique<Scratch>(Scratch::Kind::File, "tidelnk-send");
  ScratchWriter image(send.made->path());
  const std::string header = ImageHeaderText(send.name, static_cast<uint32_t>(file.size()));
  image.Write({reinterpret_cast<const uint8_t*>(header.data()), header.size()});
  file.Pieces(0, file.size(), [&image](std::span<const uint8_t> piece) { image.Write(piece); });
  image.Write({&ImageEndByte, 1});
  image.Close();
  send.image_path = send.made->path();
  return send;
}

// A send is a command and then the file.
void SendAfterCommand(const LinkSession& link, const std::string& announce, const std::string& path, int16_t type) {
  link.Expect(IRSENDCOMMAND(announce.c_str(), 0),
              {.failed = "The organiser did not take the command \"" + announce + "\".",
               .out_of_range = "The command is longer than 511 characters: shorten it."});
  link.Expect(IRSENDFILE(path.c_str(), type),
              {.failed = "The organiser did not take the whole file (`tidelnk error` may say why).",
               .file_problem = "Cannot read " + path + ": check that it is there and readable."});
}

int RunSend(const Tool& tool, const SendOptions& o) {
  if (!o.command.empty() && (o.image || !o.as.empty())) {
    throw CommandFailure(ExitUsage, "--command sends FILE as it is: leave out --as and --image.");
  }
  // The size is checked before a byte is read: the file is never held in memory.
  const LocalFile file(o.file);
  Stopwatch clock;
  if (!o.command.empty()) {
    LinkSession link(tool, {});
    tool.Detail("announcing: " + o.command);
    SendAfterCommand(link, o.command, o.file, static_cast<int16_t>(o.type >= 0 ? o.type : 0));
    tool.Say("Sent " + o.file + " (" + Bytes(file.size()) + ") in " + clock.Elapsed() + ".");
    return ExitSuccess;
  }
  if (!o.image && file.size() > MaxImageContentLength) {
    throw CommandFailure(ExitUsage, o.file + " is " + Bytes(file.size()) + ": the organiser takes files of at most " +
                                        Bytes(MaxImageContentLength) + ".");
  }
  const FileSend send = PrepareFileSend(o, file);
  LinkSession link(tool, {.model = true});
  link.Connect();
  const CommandSet set = link.Model() == 1 ? CommandSet::Zr5000 : CommandSet::IqZq;
  const std::string announce = Commands(set).FileSend + send.drive + send.name;
  tool.Detail("announcing: " + announce);
  SendAfterCommand(link, announce, send.image_path, static_cast<int16_t>(o.type >= 0 ? o.type : SendAsImage));
  tool.Say("Sent " + o.file + " (" + Bytes(file.size()) + ") as " + send.drive + send.name + " in " +
           clock.Elapsed() + ".");
  return ExitSuccess;
}

void AddSend(CLI::App& app, Tool& tool) {
  auto options = std::make_shared<SendOptions>();
  auto* command = app.add_subcommand(
      "send", "Send FILE to the organiser: as a file named --as NAME (default: its own name), or after --command");
  command->add_option("FILE", options->file, "The local file")->required();
  command->add_option("--as", options->as, "Its name on the organiser, with a drive (S1:MEMO.TXT) or without")
      ->type_name("NAME");
  command->add_flag("--image", options->image,
                    "FILE is a file image already (from `backup-extract --image`): sent under its own name");
  command->add_option("--command", options->command,
                      "Announce FILE with this command instead (e.g. \"DATA SEND\"); FILE goes as it is")
      ->type_name("TEXT");
  command->add_option("--type", options->type, "How the file goes: 0 as it is, 1 data records, 2 a file image")
      ->check(CLI::Range(0, 2));
  command->callback([&tool, options] { tool.run = [&tool, options] { return RunSend(tool, *options); }; });
}

void AddReceive(CLI::App& app, Tool& tool) {
  struct Options {
    std::string command;
    std::string file;
  };
  auto options = std::make_shared<Options>();
  auto* command = app.add_subcommand("receive", "Send COMMAND and write the organiser's answer into FILE");
  command->add_option("COMMAND", options->command, "The command, e.g. \"FILE RECEIVE S1:MEMO.TXT\"")->required();
  command->add_option("FILE", options->file, "The local file (replaced only when the answer is complete)")->required();
  command->callback([&tool, options] {
    tool.run = [&tool, options] {
      OutputTarget target(options->file);
      LinkSession link(tool, {});
      Stopwatch clock;
      link.Expect(IRRECEIVEFILE(options->command.c_str(), target.path().c_str()),
                  {.failed = "The answer did not arrive complete: " + NotKept(target),
                   .file_problem = "Cannot write " + target.path() + ": check the folder.",
                   .out_of_range = "The command is longer than 511 characters: shorten it.",
                   .written = {{target.path(), options->file}}});
      const uint64_t size = FileSize(target.path());
      target.Commit();
      tool.Say("Wrote the answer (" + Bytes(size) + ") to " + options->file + " in " + clock.Elapsed() + ".");
      return ExitSuccess;
    };
  });
}

void AddGet(CLI::App& app, Tool& tool) {
  auto file = std::make_shared<std::string>();
  auto* command = app.add_subcommand("get", "Wait for a file that the organiser sends on its own, into FILE");
  command->add_option("FILE", *file, "The local file (replaced only when the transfer is complete)")->required();
  command->callback([&tool, file] {
    tool.run = [&tool, file] {
      OutputTarget target(*file);
      LinkSession link(tool, {});
      tool.Say("Waiting for the organiser to send (start the transfer on it; Ctrl-C stops) ...");
      Stopwatch clock;
      link.Expect(IRGET(target.path().c_str()),
                  {.failed = "The transfer did not complete: " + NotKept(target),
                   .file_problem = "Cannot write " + target.path() + ": check the folder.",
                   .written = {{target.path(), *file}}});
      const uint64_t size = FileSize(target.path());
      target.Commit();
      tool.Say("Received " + Bytes(size) + " into " + *file + " in " + clock.Elapsed() + ".");
      return ExitSuccess;
    };
  });
}

void AddTransfer(CLI::App& app, Tool& tool) {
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
  send->add_option("NAME", options->name, "The records' name (kept for symmetry; the organiser names them)");
  auto* fetch = transfer->add_subcommand("fetch", "Fetch the records NAME (as NAME.IDX) into LOCAL");
  fetch->add_option("NAME", options->name, "The records' name, e.g. MEMO (\".IDX\" is added)")->required();
  fetch->add_option("LOCAL", options->local, "The local file (replaced only when the records are complete)")
      ->required();
  for (auto* sub : {send, fetch}) {
    sub->add_option("--type", options->type, "0 or 1: how the first block is treated (as for send --type)")
        ->check(CLI::Range(0, 1));
  }
  send->callback([&tool, options] {
    tool.run = [&tool, options] {
      const LocalFile records(options->local);
      LinkSession link(tool, {.model = true});
      link.Connect();
      Stopwatch clock;
      link.Expect(IRFILETRANSFER(DirectionSend, static_cast<uint16_t>(options->type), options->local.c_str(),
                                 options->name.c_str()),
                  {.failed = "The organiser did not take the records (`tidelnk error` may say why).",
                   .file_problem = "Cannot read " + options->local + ": check that it is there and readable.",
                   .out_of_range = "The model in force cannot move records: choose it with `tidelnk config --model`."});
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
      link.Expect(IRFILETRANSFER(DirectionFetch, static_cast<uint16_t>(options->type), target.path().c_str(),
                                 options->name.c_str()),
                  {.failed = "The records " + options->name + ".IDX did not arrive complete: " + NotKept(target),
                   .file_problem = "Cannot write " + target.path() + ": check the folder.",
                   .out_of_range = "The model in force cannot move records: choose it with `tidelnk config --model`.",
                   .written = {{target.path(), options->local}}});
      const uint64_t size = FileSize(target.path());
      target.Commit();
      tool.Say("Fetched " + options->name + ".IDX (" + Bytes(size) + ") into " + options->local + " in " +
               clock.Elapsed() + ".");
      return ExitSuccess;
    };
  });
}

}  // namespace

void AddTransferCommands(CLI::App& app, Tool& tool) {
  AddSend(app, tool);
  AddReceive(app, tool);
  AddGet(app, tool);
  AddTransfer(app, tool);
}

}  // namespace tidelnk::cli
