// backup-list, backup-extract, verify: backup files on this computer, read by
// the tool itself (no organiser needed).
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "backup_reader.h"
#include "local_files.h"
#include "output_target.h"
#include "outside_text.h"
#include "summary.h"
#include "tool.h"

namespace tidelnk::cli {
namespace fs = std::filesystem;
namespace {

// A backup file open, with the walk through its images (only their headers are read).
struct ReadBackup {
  explicit ReadBackup(const std::string& file) : local(file), scan(ScanFile(local)) {}
  LocalFile local;
  BackupScan scan;
};

[[noreturn]] void Damaged(const std::string& file, const BackupScan& scan) {
  throw CommandFailure(ExitDamagedBackup, file + " is damaged: " + DescribeDamage(scan) +
                                              "; make a new backup if you can (the whole files before the damage can "
                                              "still be listed, extracted, and restored with restore --partial).");
}

void AddBackupList(CLI::App& app, Tool& tool) {
  auto file = std::make_shared<std::string>();
  auto* command = app.add_subcommand("backup-list", "List the files in a backup file: name and size");
  command->add_option("FILE", *file, "The backup file")->required();
  command->callback([&tool, file] {
    tool.run = [&tool, file] {
      const ReadBackup backup(*file);
      size_t width = 4;
      for (const BackupImage& image : backup.scan.images) width = std::max(width, image.name.size());
      for (const BackupImage& image : backup.scan.images) {
        PrintFromOutside(image.name);
        std::printf("%*s  %10u\n", static_cast<int>(width - image.name.size()), "", image.content_length);
      }
      if (!backup.scan.Whole()) Damaged(*file, backup.scan);
      tool.Say(Files(backup.scan.images.size()) + ", " + Bytes(ContentBytes(backup.scan)) + "; the backup file is whole.");
      return ExitSuccess;
    };
  });
}

void AddBackupExtract(CLI::App& app, Tool& tool) {
  struct Options {
    std::string file;
    std::string name;
    std::string out;
    bool image = false;
  };
  auto options = std::make_shared<Options>();
  auto* command = app.add_subcommand("backup-extract", "Write one file of a backup file to a local file");
  command->add_option("FILE", options->file, "The backup file")->required();
  command->add_option("NAME", options->name, "The file's name in the backup (see backup-list)")->required();
  command->add_option("-o,--output", options->out,
                      "Where to write it (default: its name in the current folder; - for standard output)")
      ->type_name("OUT");
  command->add_flag("--image", options->image, "Write the whole file image (name and length header too)");
  command->callback([&tool, options] {
    tool.run = [&tool, options] {
      const ReadBackup backup(options->file);
      const auto image = FindByName(backup.scan, options->name);
      if (!image) {
        if (!backup.scan.Whole()) Damaged(options->file, backup.scan);
        throw CommandFailure(ExitUsage, "There is no file " + Shown(options->name) + " in " + options->file +
                                            ": `tidelnk backup-list " + options->file + "` lists them.");
      }
      if (!backup.scan.Whole()) {
        tool.Warn(options->file + " is damaged after " + Shown(image->name) + ": " + DescribeDamage(backup.scan));
      }
      // A name from the backup file makes a file only inside the current folder.
      std::unique_ptr<OutputTarget> target = options->out.empty() ? OutputTarget::InCurrentFolder(image->name)
                                                                  : std::make_unique<OutputTarget>(options->out);
      const uint64_t from = options->image ? image->offset : image->ContentOffset();
      const uint64_t length = options->image ? image->ImageLength() : image->content_length;
      backup.local.Pieces(from, length, [&target](std::span<const uint8_t> piece) {
        target->Write(piece.data(), piece.size());
      });
      target->Commit();
      const std::string out = options->out.empty() ? Shown(image->name) : options->out == "-" ? "standard output" : options->out;
      tool.Say("Wrote " + Shown(image->name) + " (" + Bytes(length) + ") to " + out + ".");
      return ExitSuccess;
    };
  });
}

void AddVerify(CLI::App& app, Tool& tool) {
  auto file = std::make_shared<std::string>();
  auto* command = app.add_subcommand("verify", "Check that a backup file is a clean sequence of whole file images");
  command->add_option("FILE", *file, "The backup file")->required();
  command->callback([&tool, file] {
    tool.run = [&tool, file] {
      const ReadBackup backup(*file);
      if (!backup.scan.Whole()) Damaged(*file, backup.scan);
      if (backup.scan.images.empty()) {
        tool.Say(*file + " is empty: it holds no files.");
      } else {
        tool.Say(*file + " is whole: " + Files(backup.scan.images.size()) + ", " + Bytes(ContentBytes(backup.scan)) +
                 ".");
      }
      return ExitSuccess;
    };
  });
}

}  // namespace

void AddBackupFileCommands(CLI::App& app, Tool& tool) {
  AddBackupList(app, tool);
  AddBackupExtract(app, tool);
  AddVerify(app, tool);
}

}  // namespace tidelnk::cli
