// dir and restore: the organiser's files as a whole (backup has a file of its own).
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "backup_reader.h"
#include "formats/command_words.h"
#include "formats/directory_answer.h"
#include "image_content.h"
#include "json_text.h"
#include "link_session.h"
#include "local_files.h"
#include "outside_text.h"
#include "signals.h"
#include "subcommands.h"
#include "summary.h"
#include "tidelnk/tidelnk.h"
#include "tool.h"

namespace tidelnk::cli {

// Registers two subcommands of the tool. Parsing only stores a closure in tool.run; main calls it
// later, once the global options are in the environment, so the parsed options sit in a shared_ptr
// that the closures copy and that outlives the registering function. Each closure opens a
// LinkSession that needs a chosen model, connects, makes one library call through Talk and passes
// its result to Expect, which throws the failure that Run turns into an exit code. The listing
// passes through a scratch file and is printed only once the whole answer is accepted; the restore
// examines its backup before it opens the port.
CLI::App* AddDir(CLI::App& app, Tool& tool) {
  struct Options {
    std::string pattern;
    bool json = false;
  };
  auto options = std::make_shared<Options>();
  auto* command = app.add_subcommand("dir", "List the organiser's files (matching PATTERN: * any run, ? any one)");
  command->add_option("PATTERN", options->pattern, "e.g. *.TXT or S2:*; default: every file of drive S1:");
  command->add_flag("--json", options->json, "As JSON: [{\"name\": ...}, ...] (bytes above 7Fh as U+0080 to U+00FF)");
  command->callback([&tool, options] {
    tool.run = [&tool, options] {
      const DriveAndName wanted = SplitDrive(options->pattern);
      const std::string full = std::string(wanted.drive) + std::string(wanted.name);
      LinkSession link(tool, {.model = true});
      link.Connect();
      // The organiser's answer itself, not the listing file made of it: in the answer a NUL
      // ends each name, so that a name with a line break in it is still one name.
      const std::string command = Commands(link.ModelCommandSet()).FileDir + full;
      Scratch answer(Scratch::Kind::File, "tidelnk-dir");
      // Taken after Connect, so that the bytes of connecting do not count as an answer to the list
      // command.
      const uint64_t before = link.BytesFromOrganiser();
      const int16_t result = link.Talk([&] { return IRRECEIVEFILE(command.c_str(), answer.path().c_str()); });
      // Read before the result is judged, because the message for a broken-off list says how many
      // names had arrived.
      const std::string bytes = ReadLocalFile(answer.path());
      std::vector<std::string> names;
      for (std::string& name : DirectoryNames({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()})) {
        if (NamesAFile(name)) names.push_back(std::move(name));
      }
      // Names that arrived of an answer cut short are no list of the organiser's files.
      if (result == 0 && link.BytesFromOrganiser() > before) {
        // A signal, a cancel or a lost port is reported as itself; only when none of these
        // happened is the list said to have broken off.
        link.ExpectNotCancelled();
        throw CommandFailure(ExitFailed, "The organiser's file list broke off after " + Files(names.size()) +
                                             ": nothing is listed; run the command again.");
      }
      // A result of 0 gets here only when no byte came after `before`, so Expect reports an
      // organiser that does not answer.
      link.Expect(result, {.failed = "The organiser did not send its file list.",
                           .file_problem = NoScratchFileSentence(),
                           .answered_beyond = before});
      if (options->json) {
        nlohmann::json files = nlohmann::json::array();
        for (const std::string& name : names) files.push_back({{"name", OrganiserText(name)}});
        std::fputs(JsonDocument(files).c_str(), stdout);
      } else {
        for (const std::string& name : names) {
          const std::string line = NameForOutput(name) + "\n";
          std::fwrite(line.data(), 1, line.size(), stdout);
        }
      }
      tool.Say(Files(names.size()) + (wanted.name.empty() ? " on drive " + std::string(wanted.drive)
                                                          : " match " + Escaped(full)) + ".");
      return ExitSuccess;
    };
  });
  return command;
}

CLI::App* AddRestore(CLI::App& app, Tool& tool) {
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
      // Opened and scanned ahead of the link, so a missing or damaged file ends the command before
      // anything is sent.
      const LocalFile backup(options->file);
      const BackupScan scan = ScanFile(backup);
      for (const BackupImage& image : scan.images) {
        // A name of exactly MaxSentNameLength characters passes; a longer one is only warned of
        // and is still restored.
        if (image.name.size() <= MaxSentNameLength) continue;
        tool.Warn(Shown(image.name) + " has a name of " + std::to_string(image.name.size()) + " characters: the "
                  "organiser's file will begin with that name and a blank, as a file is sent without them only when "
                  "its name has at most " + std::to_string(MaxSentNameLength));
      }
      std::string path = options->file;
      // Declared outside the branch because the scratch copy is removed when this goes, and
      // IRRESTORE reads it further down.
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
        ScratchWriter writer(whole_part->path());
        // Copies the bytes in front of the damage and nothing from damage_offset on. With damage
        // at 70000, Pieces hands over 65536 bytes and then 4464. The signal check in front of each
        // write lets a long copy be interrupted; the exception then also removes the scratch file.
        backup.Pieces(0, scan.damage_offset, [&writer](std::span<const uint8_t> piece) {
          StopIfSignalled();
          writer.Write(piece);
        });
        // Close throws when writing fails, so an incomplete copy is never passed to IRRESTORE.
        writer.Close();
        path = whole_part->path();
      }
      // Also reached with --partial when the damage precedes the first whole file: the port stays
      // closed and the exit code still tells of the damage.
      if (scan.images.empty()) {
        tool.Say(options->file + " holds no files: nothing to restore.");
        return scan.Whole() ? ExitSuccess : ExitDamagedBackup;
      }
      LinkSession link(tool, {.model = true});
      link.Connect();
      const uint64_t total = ContentBytes(scan);
      tool.Say("Restoring " + Files(scan.images.size()) + " (" + Bytes(total) + ") from " + options->file + " ...");
      Stopwatch clock;
      link.Expect(link.Talk([&] { return IRRESTORE(path.c_str()); }),
                  {.failed = "The restore did not complete (the files before the one in progress were sent): run "
                             "it again to send them all.",
                   .file_problem = NoScratchFileSentence(),
                   .out_of_range = "The model in force cannot send files: choose it with `tidelnk config --model`."});
      // Stands behind Expect, which throws unless the restore succeeded, so a failed one is never
      // noted as done.
      NoteWorkDone();
      tool.Say("Restored " + Files(scan.images.size()) + " (" + Bytes(total) + ") in " + clock.Elapsed() + ".");
      // A partial restore that went well still ends with ExitDamagedBackup, so a script can tell
      // it from a complete one.
      return scan.Whole() ? ExitSuccess : ExitDamagedBackup;
    };
  });
  return command;
}


}  // namespace tidelnk::cli
