// send: local files to the organiser, one or several in a run.  A file send is
// the file send command, then the file as an image made of its content (or the
// file itself with --image); --command announces one file with a command of
// the user's and sends it as it is.
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "backup_reader.h"
#include "formats/command_words.h"
#include "formats/image_header.h"
#include "file_run.h"
#include "host_system.h"
#include "image_content.h"
#include "link_session.h"
#include "local_files.h"
#include "outside_text.h"
#include "signals.h"
#include "subcommands.h"
#include "summary.h"
#include "tidelnk/tidelnk.h"

namespace tidelnk::cli {
namespace {

constexpr int16_t SendAsImage = 2;  // IRSENDFILE leaves out the image's name and blank

struct SendOptions {
  std::vector<std::string> files;
  std::string as;
  bool image = false;
  std::string command;
  int type = -1;  // -1: as the kind of send implies
};

// One file of a send, checked before anything goes: open, of a size the organiser takes,
// and the drive and name it gets there.
struct PlannedSend {
  std::string path;
  std::unique_ptr<LocalFile> file;
  std::string drive;
  std::string name;
  std::string Target() const { return drive + name; }
};

// The file send leaves out of the image only what lies up to a blank among its first 16
// bytes: a longer name, with its blank, would begin the organiser's file.
void RequireNameSentWhole(const std::string& name, const std::string& remedy) {
  if (name.size() <= MaxSentNameLength) return;
  throw CommandFailure(ExitUsage, Shown(name) + " has " + std::to_string(name.size()) + " characters, too many to "
                                  "send: a file sent to the organiser takes a name of at most " +
                                  std::to_string(MaxSentNameLength) + " (a longer one and its blank would begin the "
                                  "file); " + remedy + ".");
}

PlannedSend Plan(const SendOptions& o, const std::string& path) {
  // The size is checked before a byte is read: the file is never held in memory.
  PlannedSend send{path, std::make_unique<LocalFile>(path), {}, {}};
  const std::string given = o.as.empty() ? FileNameOf(path) : o.as;
  const DriveAndName target = SplitDrive(given);
  send.drive = std::string(target.drive);
  send.name = std::string(target.name);
  if (o.image) {
    const BackupScan scan = ScanFile(*send.file);
    if (!scan.Whole() || scan.images.size() != 1) {
      throw CommandFailure(ExitUsage, path + " is not one whole file image: send it without --image.");
    }
    send.name = scan.images.front().name;
    RequireNameSentWhole(send.name, "send the file it holds without --image, with --as NAME");
    return send;
  }
  if (send.file->size() > MaxImageContentLength) {
    throw CommandFailure(ExitUsage, path + " is " + Bytes(send.file->size()) +
                                        ": the organiser takes files of at most " + Bytes(MaxImageContentLength) + ".");
  }
  if (!IsImageName(send.name)) {
    throw CommandFailure(ExitUsage, Shown(send.name) + " cannot name a file on the organiser (1 to 19 characters, no "
                                    "blanks): give another name with --as NAME.");
  }
  RequireNameSentWhole(send.name, "give a shorter one with --as NAME");
  return send;
}

// The image that follows the file send command: FILE itself with --image, else one made of
// its content in a scratch file, a piece at a time, with the end mark 1Ah behind it.
std::string ImageToSend(const SendOptions& o, const PlannedSend& send, std::unique_ptr<Scratch>& made) {
  if (o.image) return send.path;
  made = std::make_unique<Scratch>(Scratch::Kind::File, "tidelnk-send");
  ScratchWriter image(made->path());
  const std::string header = ImageHeaderText(send.name, static_cast<uint32_t>(send.file->size()));
  image.Write({reinterpret_cast<const uint8_t*>(header.data()), header.size()});
  send.file->Pieces(0, send.file->size(), [&image](std::span<const uint8_t> piece) {
    StopIfSignalled();
    image.Write(piece);
  });
  image.Write({&ImageEndByte, 1});
  image.Close();
  return made->path();
}

// A send is a command and then the file.  A command that gets no byte back is an organiser
// that does not answer, whatever came before it.  Once the organiser took the command it
// waits for the file: a signal that comes between the two cancels the file's call, which
// tells the organiser CAN, rather than leave it waiting.
void SendAfterCommand(const LinkSession& link, const std::string& announce, const std::string& path, int16_t type,
                      const std::string& what) {
  const uint64_t before = link.BytesFromOrganiser();
  link.Expect(link.Talk([&] { return IRSENDCOMMAND(announce.c_str(), 0); }),
              {.failed = "The organiser did not take the command \"" + announce + "\" (`tidelnk error` may say why).",
               .out_of_range = "The command is longer than 511 characters: shorten it.",
               .answered_beyond = before});
  int16_t sent = 0;
  {
    const LibraryCallScope running;
    sent = IRSENDFILE(path.c_str(), type);
  }
  link.Expect(sent,
              {.failed = "The organiser did not take the whole of " + what + " (`tidelnk error` may say why).",
               .file_problem = "Cannot read " + path + ": check that it is there and readable.",
               .answered_beyond = before});
}

int RunSendWithCommand(const Tool& tool, const SendOptions& o) {
  if (o.files.size() != 1 || o.image || !o.as.empty()) {
    throw CommandFailure(ExitUsage, "--command sends one FILE as it is: give one FILE, and leave out --as and --image.");
  }
  const LocalFile file(o.files.front());
  Stopwatch clock;
  LinkSession link(tool, {});
  tool.Detail("announcing: " + o.command);
  SendAfterCommand(link, o.command, o.files.front(), static_cast<int16_t>(o.type >= 0 ? o.type : 0), o.files.front());
  NoteWorkDone();
  tool.Say("Sent " + o.files.front() + " (" + Bytes(file.size()) + ") in " + clock.Elapsed() + ".");
  return ExitSuccess;
}

int RunSend(const Tool& tool, const SendOptions& o) {
  if (!o.command.empty()) return RunSendWithCommand(tool, o);
  if (!o.as.empty() && o.files.size() != 1) {
    throw CommandFailure(ExitUsage, "--as names one file: give one FILE with it, or send the files under their own "
                                    "names.");
  }
  // Every file is checked before the first goes, and no two may land on one name.
  std::vector<PlannedSend> sends;
  std::map<std::string, std::string> by_target;
  for (const std::string& path : o.files) {
    sends.push_back(Plan(o, path));
    const auto [earlier, fresh] = by_target.emplace(sends.back().Target(), path);
    if (!fresh) {
      throw CommandFailure(ExitUsage, earlier->second + " and " + path + " would both become " +
                                          Shown(sends.back().Target()) + " on the organiser: send them in two runs.");
    }
  }
  LinkSession link(tool, {.model = true});
  link.Connect();
  const CommandSet set = link.ModelCommandSet();
  FileRun run(tool, sends.size(), "Sent", "sent");
  for (size_t i = 0; i < sends.size(); ++i) {
    const PlannedSend& send = sends[i];
    run.Next(send.Target(), [&]() -> uint64_t {
      const ProgressTitle title(i + 1, sends.size(), send.name);
      Stopwatch clock;
      std::unique_ptr<Scratch> made;
      const std::string image = ImageToSend(o, send, made);
      const std::string announce = Commands(set).FileSend + send.Target();
      tool.Detail("announcing: " + announce);
      SendAfterCommand(link, announce, image, static_cast<int16_t>(o.type >= 0 ? o.type : SendAsImage),
                       Shown(send.Target()));
      FileDone();
      tool.Say("Sent " + send.path + " (" + Bytes(send.file->size()) + ") as " + Shown(send.Target()) + " in " +
               clock.Elapsed() + ".");
      return send.file->size();
    });
  }
  run.Finish();
  return ExitSuccess;
}

}  // namespace

CLI::App* AddSend(CLI::App& app, Tool& tool) {
  auto options = std::make_shared<SendOptions>();
  auto* command = app.add_subcommand(
      "send", "Send each FILE to the organiser under its own name (or --as NAME), or one after --command");
  command->add_option("FILE", options->files, "The local files")->required();
  command->add_option("--as", options->as, "The name of the one FILE on the organiser, with a drive (S1:MEMO.TXT) or "
                                           "without (S1:)")
      ->type_name("NAME");
  command->add_flag("--image", options->image,
                    "Each FILE is a file image already (from `backup-extract --image`): sent under its own name");
  command->add_option("--command", options->command,
                      "Announce the one FILE with this command instead (e.g. \"DATA SEND\"); it goes as it is")
      ->type_name("TEXT");
  command->add_option("--type", options->type, "How the file goes: 0 as it is, 1 data records, 2 a file image")
      ->check(CLI::Range(0, 2));
  command->callback([&tool, options] { tool.run = [&tool, options] { return RunSend(tool, *options); }; });
  return command;
}

}  // namespace tidelnk::cli
