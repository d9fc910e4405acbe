// backup: every file of the organiser's drive S1: into one backup file.  The
// run is called complete only when the organiser's file list arrived whole and
// every file it names is in the backup; otherwise the tool names what is
// missing, and keeps what it could fetch only when asked to (--keep-going).
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "backup_reader.h"
#include "file_run.h"
#include "host_system.h"
#include "image_content.h"
#include "link_session.h"
#include "local_files.h"
#include "organiser_names.h"
#include "output_target.h"
#include "outside_text.h"
#include "subcommands.h"
#include "summary.h"
#include "tidelnk/tidelnk.h"
#include "tidelnk/tidelnk_ext.h"
#include "tool.h"

namespace tidelnk::cli {
namespace {

// The listing the library leaves in the current folder of a backup.
constexpr const char* BackupListing = "organize.dir";

// The listed names that have no image in the backup, each as often as it is missing.
std::vector<std::string> MissingNames(const std::vector<std::string>& listed, const BackupScan& scan) {
  std::map<std::string, int> stored;
  for (const BackupImage& image : scan.images) ++stored[image.name];
  std::vector<std::string> missing;
  for (const std::string& name : listed) {
    if (stored[name] > 0) {
      --stored[name];
    } else {
      missing.push_back(name);
    }
  }
  return missing;
}

std::string NameList(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + Shown(name);
  return text;
}

struct BackupOptions {
  std::string file;
  std::string listing;
  bool keep_going = false;
};

int BackUp(const Tool& tool, const BackupOptions& o) {
  OutputTarget target(o.file);
  LinkSession link(tool, {.model = true});
  // The library leaves its listing in the current folder: a scratch folder takes it.
  Scratch work(Scratch::Kind::Folder, "tidelnk-backup");
  tool.Say("Backing up the organiser into " + o.file + " ...");
  Stopwatch clock;
  int16_t result = 0;
  {
    CurrentFolder inside(work.path());
    result = link.Talk([&] { return IRBACKUP(target.path().c_str()); });
  }
  const bool list_whole = IRLISTCOMPLETE() == 1;
  link.ExpectNotCancelled();
  const std::vector<std::pair<std::string, std::string>> written{{target.path(), o.file}};
  const std::string listing = InFolder(work.path(), BackupListing);
  if (!PathExists(listing)) {
    // No listing: the organiser did not answer, was not unlocked or sent no list.
    link.ExpectConnected();
    link.Expect(result == 1 ? 0 : result,
                {.failed = "The organiser sent no file list: " + o.file + " was left as it was.",
                 .file_problem = "Cannot write " + o.file + ": check the folder.",
                 .written = written});
  }
  const std::string listed_text = ReadLocalFile(listing);
  if (!o.listing.empty()) {
    StopIfSignalled();
    WriteWholeFile(o.listing, listed_text);
    tool.Say("The organiser's file list is in " + o.listing + ".");
  }
  const BackupScan scan = ScanFile(LocalFile(target.path()));
  if (!scan.Whole()) link.ExpectRoomFor(written);
  if (!scan.Whole()) {
    throw CommandFailure(ExitFailed, "What arrived is not a whole backup (" + DescribeDamage(scan) + "): " + o.file +
                                         " was left as it was.");
  }
  for (const BackupImage& image : scan.images) {
    if (const std::string problem = LocalNameProblem(image.name); !problem.empty()) {
      tool.Warn("the backup holds a file whose name cannot name a local file (" + problem +
                "): `tidelnk backup-extract` writes it only with -o PATH");
    }
    if (image.name.size() > MaxSentNameLength) {
      tool.Warn("the backup holds " + Shown(image.name) + ", whose name is longer than " +
                std::to_string(MaxSentNameLength) + " characters: a restore gives it back with its name and a "
                "blank at the start of the file");
    }
  }
  const std::vector<std::string> missing = MissingNames(ListedNames(listed_text), scan);
  const std::string summary = Files(scan.images.size()) + " (" + Bytes(ContentBytes(scan)) + ")";
  if (result == 1 && list_whole && missing.empty()) {
    CommitFile(target);
    tool.Say("Backed up " + summary + " into " + o.file + " in " + clock.Elapsed() + ".");
    return ExitSuccess;
  }
  if (result != 1) link.ExpectRoomFor(written);
  std::string why;
  if (!list_whole) why = "the organiser's file list broke off, so files may be missing";
  if (!missing.empty()) {
    why += (why.empty() ? "" : "; ") + std::string(missing.size() == 1 ? "this file" : "these files") +
           " could not be fetched: " + NameList(missing);
  }
  if (why.empty()) why = "the organiser did not send every file";
  if (!o.keep_going) {
    throw CommandFailure(ExitFailed, "The backup is not complete (" + why + "): " + o.file +
                                         " was left as it was; run it again, or keep the files that came with "
                                         "--keep-going.");
  }
  StopIfSignalled();
  target.Commit();
  throw CommandFailure(ExitFailed, "The backup is not complete (" + why + "): " + o.file + " holds the " + summary +
                                       " that could be fetched.");
}

// A backup that a cancel ends has written nothing: the backup file is replaced only when the
// backup is complete (or kept with --keep-going), which no cancel comes after.
int RunBackup(const Tool& tool, const BackupOptions& o) {
  const bool existed = o.file != "-" && PathExists(o.file);
  try {
    return BackUp(tool, o);
  } catch (const CommandFailure& failure) {
    if (!IsCancelCode(failure.code())) throw;
    const std::string file = o.file == "-" ? std::string("standard output") : o.file;
    throw CommandFailure(failure.code(), "Cancelled: nothing was written to " + file +
                                             (existed ? ", which was left as it was." : "."));
  }
}

}  // namespace

CLI::App* AddBackup(CLI::App& app, Tool& tool) {
  auto options = std::make_shared<BackupOptions>();
  auto* command = app.add_subcommand("backup", "Back up every file of the organiser's drive S1: into FILE");
  command->add_option("FILE", options->file,
                      "The backup file (replaced only when the backup is complete; - for standard output)")
      ->required();
  command->add_option("--listing", options->listing, "Keep the organiser's file list in this file")
      ->type_name("FILE");
  command->add_flag("--keep-going", options->keep_going,
                    "When files cannot be fetched, keep a backup of the others (the exit code still says so)");
  command->callback([&tool, options] { tool.run = [&tool, options] { return RunBackup(tool, *options); }; });
  return command;
}

}  // namespace tidelnk::cli
