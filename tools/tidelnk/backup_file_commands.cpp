// backup-list, backup-extract, verify: backup files on this computer, read by
// the tool itself (no organiser needed).
#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "backup_reader.h"
#include "file_run.h"
#include "image_content.h"
#include "json_text.h"
#include "local_files.h"
#include "output_target.h"
#include "outside_text.h"
#include "subcommands.h"
#include "summary.h"
#include "tool.h"

namespace tidelnk::cli {
namespace {

// A backup file open, with the walk through its images (only their headers are read).
struct ReadBackup {
  // Relies on the order of the members below: local is declared before scan, so the file is open
  // by the time ScanFile walks it. Swapping the two declarations would scan an object not yet
  // constructed.
  explicit ReadBackup(const std::string& file) : local(file), scan(ScanFile(local)) {}
  LocalFile local;
  BackupScan scan;
};

// Ends the command by throwing, so nothing after a call runs. Callers that can still use the
// images before the damage print or write them first.
[[noreturn]] void Damaged(const std::string& file, const BackupScan& scan) {
  throw CommandFailure(ExitDamagedBackup, file + " is damaged: " + DescribeDamage(scan) +
                                              "; make a new backup if you can (the whole files before the damage can "
                                              "still be listed, extracted, and restored with restore --partial).");
}

// RunExtract enforces which fields go together: exactly one of name and all, and out with neither
// all nor folder.
struct ExtractOptions {
  std::string file;
  std::string name;
  std::string out;
  std::string folder;
  bool image = false;
  bool all = false;
};

// Writes `image` of `backup` into `target`: the file's own bytes (the end mark 1Ah dropped,
// any other byte in its place kept), or with --image the whole image.  The bytes written.
uint64_t Extract(const Tool& tool, const ReadBackup& backup, const BackupImage& image, bool whole_image,
                 OutputTarget& target) {
  // Starts from the range of the whole image; without --image, both values are narrowed to the
  // content below.
  uint64_t from = image.offset;
  uint64_t length = image.ImageLength();
  ImageContent content;
  if (!whole_image) {
    // The byte directly after the counted content decides the length. With a content_length of
    // 1000, the byte at ContentOffset() + 1000 is read and ContentOfImage is given 1001 as the
    // count; content.length then says whether that byte is copied too. The widening to 64 bits
    // comes before the + 1, so the sum cannot wrap.
    uint8_t end_byte = 0;
    (void)backup.local.ReadAt(image.ContentOffset() + image.content_length, &end_byte, 1);
    content = ContentOfImage(image.content_length, uint64_t{image.content_length} + 1, end_byte);
    from = image.ContentOffset();
    length = content.length;
  }
  // Copies piece by piece and looks for a signal before each write, so a stop part-way leaves this
  // function before CommitFile is reached.
  backup.local.Pieces(from, length, [&target](std::span<const uint8_t> piece) {
    StopIfSignalled();
    target.Write(piece.data(), piece.size());
  });
  CommitFile(target);
  if (const std::string note = DescribeContent(content, Shown(image.name)); !note.empty()) tool.Warn(note);
  const std::string where = target.shown() == "-" ? std::string("standard output") : target.shown();
  tool.Say("Wrote " + Shown(image.name) + " (" + Bytes(length) + ") to " + where + ".");
  return length;
}

// A name from the backup file makes a file only inside the folder (LocalNameProblem).
std::unique_ptr<OutputTarget> TargetFor(const ExtractOptions& o, const OutputFolder* folder, const BackupImage& image) {
  // A null folder is allowed only when out is set, because this return comes before the
  // dereference below.
  if (!o.out.empty()) return std::make_unique<OutputTarget>(o.out);
  return std::make_unique<OutputTarget>(*folder, image.name);
}

int ExtractAll(const Tool& tool, const ExtractOptions& o, const ReadBackup& backup) {
  const OutputFolder folder(o.folder);
  // These point into backup.scan.images, which is const here and outlives the run. Duplicates are
  // dropped before FileRun is built, so its total counts only files to be written.
  std::vector<const BackupImage*> images;
  std::set<std::string> names;
  for (const BackupImage& image : backup.scan.images) {
    // second is false for a name already seen: images A, B, A give two entries and one warning.
    if (names.insert(image.name).second) {
      images.push_back(&image);
    } else {
      tool.Warn("the backup holds " + Shown(image.name) + " more than once: the first is written, as `tidelnk "
                "backup-extract " + o.file + " NAME` writes it");
    }
  }
  FileRun run(tool, images.size(), "Wrote", "written");
  for (const BackupImage* each : images) {
    const BackupImage& image = *each;
    // The target is made inside the callback, so a name or path that cannot be opened is raised
    // within this file's turn, just like a failed write.
    run.Next(image.name, [&] {
      const std::unique_ptr<OutputTarget> target = TargetFor(o, &folder, image);
      return Extract(tool, backup, image, o.image, *target);
    });
  }
  // Checked only after the loop, so the whole images before the damage are already written.
  // Damaged throws, so Finish is not reached for such a backup.
  if (!backup.scan.Whole()) Damaged(o.file, backup.scan);
  run.Finish();
  if (backup.scan.images.empty()) tool.Say(o.file + " holds no files: nothing to write.");
  return ExitSuccess;
}

int RunExtract(const Tool& tool, const ExtractOptions& o) {
  // True when both or neither were given: --all with NAME compares true with true, and no
  // arguments at all compares false with false. An empty NAME counts as not given.
  if (o.all == !o.name.empty()) {
    throw CommandFailure(ExitUsage, o.all ? "--all writes every file: leave out NAME."
                                          : "Give the NAME of the file to write (`tidelnk backup-list " + o.file +
                                                "` lists them), or --all for every file.");
  }
  if (!o.out.empty() && (o.all || !o.folder.empty())) {
    throw CommandFailure(ExitUsage, "-o names the one file to write: leave out " + std::string(o.all ? "--all" : "-C") +
                                        ".");
  }
  const ReadBackup backup(o.file);
  if (o.all) return ExtractAll(tool, o, backup);
  const auto image = FindByName(backup.scan, o.name);
  if (!image) {
    // In a damaged backup the name may lie beyond the point where the scan stopped, so the damage
    // is reported rather than the absence of the file.
    if (!backup.scan.Whole()) Damaged(o.file, backup.scan);
    throw CommandFailure(ExitUsage, "There is no file " + Shown(o.name) + " in " + o.file + ": `tidelnk backup-list " +
                                        o.file + "` lists them.");
  }
  // The image asked for was found before the damage, so this is only a warning and the command can
  // still succeed.
  if (!backup.scan.Whole()) tool.Warn(o.file + " is damaged after " + Shown(image->name) + ": " + DescribeDamage(backup.scan));
  // The folder is made (-C) and opened once the file to write is known.
  const std::unique_ptr<OutputFolder> folder = o.out.empty() ? std::make_unique<OutputFolder>(o.folder) : nullptr;
  // Declared after folder, so the target is destroyed first and never outlives the folder it was
  // made from.
  const std::unique_ptr<OutputTarget> target = TargetFor(o, folder.get(), *image);
  (void)Extract(tool, backup, *image, o.image, *target);
  return ExitSuccess;
}

}  // namespace

CLI::App* AddBackupList(CLI::App& app, Tool& tool) {
  struct Options {
    std::string file;
    bool json = false;
  };
  // Shared with the lambdas by value: the options are filled during parsing and read when tool.run
  // is called, both after this function has returned.
  auto options = std::make_shared<Options>();
  auto* command = app.add_subcommand("backup-list", "List the files in a backup file: name and size");
  command->add_option("FILE", options->file, "The backup file")->required();
  command->add_flag("--json", options->json,
                    "As JSON: [{\"name\": ..., \"size\": ...}, ...] (bytes above 7Fh as U+0080 to U+00FF)");
  command->callback([&tool, options] {
    tool.run = [&tool, options] {
      const ReadBackup backup(options->file);
      if (options->json) {
        // Made an array explicitly, so a backup without files prints [] and not null.
        nlohmann::json files = nlohmann::json::array();
        for (const BackupImage& image : backup.scan.images) {
          // JSON strings must be UTF-8, which raw name bytes above 7Fh need not be, hence the
          // conversion. The size is the header's count, so an extracted file can be one byte
          // longer when its end byte is kept.
          files.push_back({{"name", OrganiserText(image.name)}, {"size", image.content_length}});
        }
        std::fputs(JsonDocument(files).c_str(), stdout);
      } else {
        std::vector<std::string> names;
        // The widest name must be known before the first row is printed; 4 is the least width of
        // the column.
        size_t width = 4;
        for (const BackupImage& image : backup.scan.images) {
          names.push_back(NameForOutput(image.name));
          width = std::max(width, names.back().size());
        }
        // Sizes below 2^24, with their separators: 10 characters at most.
        for (size_t i = 0; i < names.size(); ++i) {
          std::fwrite(names[i].data(), 1, names[i].size(), stdout);
          // Pads by printing an empty string in a field: with a width of 12, a 9-byte name gets 3
          // blanks, then the 2 fixed ones. The width is at least each name's size, so the
          // subtraction cannot wrap.
          std::printf("%*s  %10s\n", static_cast<int>(width - names[i].size()), "",
                      Grouped(backup.scan.images[i].content_length).c_str());
        }
      }
      // Comes after the output, so the files before the damage are listed in either format and the
      // exit code still reports it.
      if (!backup.scan.Whole()) Damaged(options->file, backup.scan);
      tool.Say(Files(backup.scan.images.size()) + ", " + Bytes(ContentBytes(backup.scan)) +
               "; the backup file is whole.");
      return ExitSuccess;
    };
  });
  return command;
}

CLI::App* AddBackupExtract(CLI::App& app, Tool& tool) {
  auto options = std::make_shared<ExtractOptions>();
  auto* command = app.add_subcommand("backup-extract", "Write a file of a backup file (or --all) as a plain file");
  command->add_option("FILE", options->file, "The backup file")->required();
  // Not marked required, because --all goes without it; RunExtract checks the combination.
  command->add_option("NAME", options->name, "The file's name in the backup (see backup-list)");
  command->add_flag("--all", options->all, "Write every file of the backup, each under its own name");
  command->add_option("-C,--directory", options->folder, "Write into DIR instead of the current folder")
      ->type_name("DIR");
  command->add_option("-o,--output", options->out,
                      "Write the one NAME to OUT instead (- for standard output)")
      ->type_name("OUT");
  command->add_flag("--image", options->image, "Write the whole file image (name and length header too)");
  command->callback([&tool, options] { tool.run = [&tool, options] { return RunExtract(tool, *options); }; });
  return command;
}

CLI::App* AddVerify(CLI::App& app, Tool& tool) {
  auto file = std::make_shared<std::string>();
  auto* command = app.add_subcommand("verify", "Check that a backup file is a clean sequence of whole file images");
  command->add_option("FILE", *file, "The backup file")->required();
  command->callback([&tool, file] {
    tool.run = [&tool, file] {
      const ReadBackup backup(*file);
      if (!backup.scan.Whole()) Damaged(*file, backup.scan);
      // Unusual end bytes are only warned about: they do not change the exit code.
      for (const std::string& note : DescribeEndBytes(backup.scan)) tool.Warn(note);
      if (backup.scan.images.empty()) {
        tool.Say(*file + " is empty: it holds no files.");
      } else {
        tool.Say(*file + " is whole: " + Files(backup.scan.images.size()) + ", " + Bytes(ContentBytes(backup.scan)) +
                 ".");
      }
      return ExitSuccess;
    };
  });
  return command;
}


}  // namespace tidelnk::cli
