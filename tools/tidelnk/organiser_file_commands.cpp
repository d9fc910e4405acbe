// dir, backup, restore: the organiser's files as a whole.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "backup_reader.h"
#include "fetch_target.h"
#include "link_session.h"
#include "local_files.h"
#include "organiser_names.h"
#include "summary.h"
#include "tidelnk/tidelnk.h"
#include "tool.h"

namespace tidelnk::cli {
namespace fs = std::filesystem;
namespace {

// The listing the library leaves in the current folder of a backup.
constexpr const char* BackupListing = "organize.dir";
constexpr char DirectoryEndMark = 0x1A;

const std::string NoScratch = "No scratch file can be made: check that $TMPDIR (or /tmp) is writable.";

// The names of a listing file (one a line, CR LF), leaving out the lines that name no
// file: empty ones and the end mark alone (the answer of an organiser without files).
std::vector<std::string> ListingNames(const std::string& listing) {
  std::vector<std::string> names;
  size_t at = 0;
  while (at < listing.size()) {
    size_t end = listing.find('\n', at);
    if (end == std::string::npos) end = listing.size();
    std::string line = listing.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line != std::string(1, DirectoryEndMark)) names.push_back(line);
    at = end + 1;
  }
  return names;
}

// While it lives the current folder is `folder`; the one before comes back after.
class CurrentFolder {
 public:
  explicit CurrentFolder(const std::string& folder) : previous_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (previous_ < 0 || ::chdir(folder.c_str()) != 0) {
      const int error = errno;
      if (previous_ >= 0) ::close(previous_);
      throw CommandFailure(ExitLocalFile, "Cannot work in " + folder + ": " + std::strerror(error) + ".");
    }
  }
  ~CurrentFolder() {
    (void)!::fchdir(previous_);
    ::close(previous_);
  }
  CurrentFolder(const CurrentFolder&) = delete;
  CurrentFolder& operator=(const CurrentFolder&) = delete;

 private:
  int previous_;
};

void AddDir(CLI::App& app, Tool& tool) {
  auto pattern = std::make_shared<std::string>();
  auto* command = app.add_subcommand("dir", "List the organiser's files (matching PATTERN: * any run, ? any one)");
  command->add_option("PATTERN", *pattern, "e.g. *.TXT or S2:*; default: every file of drive S1:");
  command->callback([&tool, pattern] {
    tool.run = [&tool, pattern] {
      const DriveAndName wanted = SplitDrive(*pattern);
      const std::string full = wanted.drive + wanted.name;
      LinkSession link(tool, {.answer = true, .model = true});
      link.Connect();
      Scratch listing(Scratch::Kind::File, "tidelnk-dir");
      link.Expect(IRDIR(full.c_str(), listing.path().c_str()),
                  {.failed = "The organiser did not send its file list.", .file_problem = NoScratch});
      const std::vector<std::string> names = ListingNames(ReadLocalFile(listing.path()));
      for (const std::string& name : names) std::printf("%s\n", name.c_str());
      std::fflush(stdout);
      tool.Say(Files(names.size()) + (wanted.name.empty() ? " on drive " + wanted.drive : " match " + full) + ".");
      return ExitSuccess;
    };
  });
}

void AddBackup(CLI::App& app, Tool& tool) {
  struct Options {
    std::string file;
    std::string listing;
  };
  auto options = std::make_shared<Options>();
  auto* command = app.add_subcommand("backup", "Back up every file of the organiser's drive S1: into FILE");
  command->add_option("FILE", options->file, "The backup file (replaced only when the backup is complete)")
      ->required();
  command->add_option("--listing", options->listing, "Keep the organiser's file list in this file")
      ->type_name("FILE");
  command->callback([&tool, options] {
    tool.run = [&tool, options] {
      const fs::path destination = fs::absolute(options->file);
      FetchTarget target(destination);
      LinkSession link(tool, {.answer = true, .model = true});
      // The library leaves its listing in the current folder: a scratch folder takes it.
      Scratch work(Scratch::Kind::Folder, "tidelnk-backup");
      tool.Say("Backing up the organiser into " + options->file + " ...");
      Stopwatch clock;
      int16_t result = 0;
      {
        CurrentFolder inside(work.path());
        result = IRBACKUP(target.path().c_str());
      }
      const fs::path listing = fs::path(work.path()) / BackupListing;
      if (!options->listing.empty() && fs::exists(listing)) {
        WriteWholeFile(options->listing, ReadLocalFile(listing));
        tool.Say("The organiser's file list is in " + options->listing + ".");
      }
      link.Expect(result, {.failed = "The backup is not complete (the organiser is locked, a file could not be "
                                     "fetched, or its file list broke off): " + options->file +
                                     " was left as it was; run the backup again.",
                           .file_problem = "Cannot write " + target.path() + ": check the folder."});
      const BackupScan scan = ScanFile(LocalFile(target.path()));
      if (!scan.Whole()) {
        throw CommandFailure(ExitFailed, "What arrived is not a whole backup (" + DescribeDamage(scan) + "): " +
                                             options->file + " was left as it was.");
      }
      target.Commit();
      const uint64_t bytes = ContentBytes(scan);
      tool.Say("Backed up " + Files(scan.images.size()) + " (" + Bytes(bytes) + ") into " + options->file + " in " +
               clock.Elapsed() + ".");
      return ExitSuccess;
    };
  });
}

void AddRestore(CLI::App& app, Tool& tool) {
  struct Options {
    std::string file;
    bool partial = false;
  };
  auto options = std::make_shared<Options>();
  auto* command = app.add_subcommand("restore", "Send every file of the backup FILE back to the organiser");
  command->add_option("FILE", options->file, "The backup file")->required();
  command->add_flag("--partial", options->partial,
                    "Of a damaged backup, restore the whole files before the damage");
  command->callback([&tool, options] {
    tool.run = [&tool, options] {
      const LocalFile backup(options->file);
      const BackupScan scan = ScanFile(backup);
      std::string path = options->file;
      std::unique_ptr<Scratch> whole_part;
      if (!scan.Whole()) {
        if (!options->partial) {
          throw CommandFailure(ExitDamagedBackup, options->file + " is damaged (" + DescribeDamage(scan) +
                                                      "): nothing was sent; restore --partial sends the " +
                                                      Files(scan.images.size()) + " before the damage.");
        }
        tool.Warn(options->file + " is damaged: " + DescribeDamage(scan) + "; restoring the " +
                  Files(scan.images.size()) + " before it");
        whole_part = std::make_unique<Scratch>(Scratch::Kind::File, "tidelnk-restore");
        backup.CopyTo(0, scan.damage_offset, whole_part->path());
        path = whole_part->path();
      }
      if (scan.images.empty()) {
        tool.Say(options->file + " holds no files: nothing to restore.");
        return scan.Whole() ? ExitSuccess : ExitDamagedBackup;
      }
      LinkSession link(tool, {.answer = true, .model = true});
      link.Connect();
      const uint64_t total = ContentBytes(scan);
      tool.Say("Restoring " + Files(scan.images.size()) + " (" + Bytes(total) + ") from " + options->file + " ...");
      Stopwatch clock;
      link.Expect(IRRESTORE(path.c_str()),
                  {.failed = "The restore did not complete (the files before the one in progress were sent): run "
                             "it again to send them all.",
                   .file_problem = NoScratch,
                   .out_of_range = "The model in force cannot send files: choose it with `tidelnk config --model`."});
      tool.Say("Restored " + Files(scan.images.size()) + " (" + Bytes(total) + ") in " + clock.Elapsed() + ".");
      return scan.Whole() ? ExitSuccess : ExitDamagedBackup;
    };
  });
}

}  // namespace

void AddOrganiserFileCommands(CLI::App& app, Tool& tool) {
  AddDir(app, tool);
  AddBackup(app, tool);
  AddRestore(app, tool);
}

}  // namespace tidelnk::cli
