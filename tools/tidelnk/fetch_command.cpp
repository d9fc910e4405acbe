// fetch: files of the organiser as plain local files, their own bytes alone.
// The organiser answers a file fetch with the file's image (its name, its
// length and the bytes); the tool keeps what is behind the header.
#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "closest_name.h"
#include "formats/command_words.h"
#include "formats/image_header.h"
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

namespace tidelnk::cli {
namespace {

// `folder` and `out` exclude each other, which Plan enforces; an `out` of "-" means standard
// output.
struct FetchOptions {
  std::vector<std::string> names;
  std::string folder;  // -C
  std::string out;     // -o
};

struct PlannedFetch {
  std::string given;  // as the command line names it, for messages
  std::string drive;
  std::string name;
  std::string out;                             // -o
  std::shared_ptr<const OutputFolder> folder;  // else the file is `name` in this folder
  std::string Source() const { return drive + name; }
  std::unique_ptr<OutputTarget> Target() const {
    return folder ? std::make_unique<OutputTarget>(*folder, name) : std::make_unique<OutputTarget>(out);
  }
};

// Every name is checked before the first fetch, and no two may write one file.
std::vector<PlannedFetch> Plan(const FetchOptions& o) {
  if (!o.out.empty() && o.names.size() != 1) {
    throw CommandFailure(ExitUsage, "-o names one file: give one NAME with it, or put several into a folder with -C.");
  }
  if (!o.out.empty() && !o.folder.empty()) throw CommandFailure(ExitUsage, "-o names the file itself: leave out -C.");
  std::vector<PlannedFetch> fetches;
  std::map<std::string, std::string> by_destination;
  for (const std::string& given : o.names) {
    const DriveAndName split = SplitDrive(given);
    PlannedFetch fetch{given, std::string(split.drive), std::string(split.name), o.out, nullptr};
    if (!IsImageName(fetch.name)) {
      throw CommandFailure(ExitUsage, Shown(given) + " cannot name a file on the organiser (a drive such as S1: and "
                                      "1 to 19 characters, no blanks).");
    }
    if (o.out.empty()) {
      if (const std::string problem = LocalNameProblem(fetch.name); !problem.empty()) {
        throw CommandFailure(ExitUsage, "The file cannot be written under its own name: " + problem +
                                            "; give the file to write with -o PATH.");
      }
    }
    const std::string destination =
        !o.out.empty() ? o.out : o.folder.empty() ? fetch.name : InFolder(o.folder, fetch.name);
    const auto [earlier, fresh] = by_destination.emplace(destination, given);
    if (!fresh) {
      throw CommandFailure(ExitUsage, Shown(earlier->second) + " and " + Shown(given) + " would both be written to " +
                                          destination + ": fetch one of them with -o PATH.");
    }
    fetches.push_back(std::move(fetch));
  }
  // The folder is made (-C) and opened once, when every name has passed: each file lands in it.
  if (o.out.empty()) {
    const auto folder = std::make_shared<const OutputFolder>(o.folder);
    for (PlannedFetch& fetch : fetches) fetch.folder = folder;
  }
  return fetches;
}

// The answer to a fetch was no file image, or nothing: the organiser has no such file.
class MissingFile {
 public:
  MissingFile(const LinkSession& link, DriveNames& names, const PlannedFetch& fetch)
      : link_(link), names_(names), fetch_(fetch) {}

  // "The organiser has no file NAME (its words: ...)", and the name on its drive that may
  // have been meant.
  [[noreturn]] void Fail(const std::string& words) const {
    std::string sentence = "The organiser has no file " + Shown(fetch_.given) +
                           (words.empty() ? " (it gave no reason)" : " (its words: " + Escaped(words) + ")");
    const std::optional<std::string> meant = ClosestName(fetch_.name, names_.Of(fetch_.drive));
    if (meant && *meant != fetch_.name) {
      sentence += ": did you mean " + Shown(fetch_.given == fetch_.name ? *meant : fetch_.drive + *meant) + "?";
    } else {
      sentence += ".";
    }
    throw CommandFailure(ExitFailed, sentence);
  }

  // What came is no file image: an organiser may answer a missing file with its error text
  // where the image would be.  Its error text tells; where it has none, `otherwise` is the
  // failure.
  [[noreturn]] void FailUnlessTold(const std::string& otherwise) const {
    link_.ExpectNotCancelled();
    const std::string words = link_.LastOrganiserError();
    if (!words.empty()) Fail(words);
    throw CommandFailure(ExitFailed, otherwise);
  }

 private:
  const LinkSession& link_;
  DriveNames& names_;
  const PlannedFetch& fetch_;
};

bool BeginsWithImageHeader(const std::string& path) {
  const LocalFile answer(path);
  std::vector<uint8_t> head(MaxImageHeaderLength);
  head.resize(answer.ReadAt(0, head.data(), head.size()));
  return ParseImageHeader(head).has_value();
}

// The sizes are compared first because std::equal reads as many characters of `b` as `a` has. The
// casts matter for bytes above 7Fh: toupper is undefined for negative values.
bool SameIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

// Fetches one file into its destination; the bytes written.
uint64_t FetchOne(const Tool& tool, const LinkSession& link, CommandSet set, DriveNames& names,
                  const PlannedFetch& fetch) {
  const std::unique_ptr<OutputTarget> target = fetch.Target();
  Scratch image(Scratch::Kind::File, "tidelnk-fetch");
  const std::string command = Commands(set).FileReceive + fetch.Source();
  const std::string shown = Shown(fetch.given);
  const MissingFile missing(link, names, fetch);
  const std::string keep_it = " `tidelnk receive \"" + command + "\" FILE` keeps the answer as it came.";
  tool.Detail("asking: " + command);
  const uint64_t before = link.BytesFromOrganiser();
  // No more than the image's header says: an organiser that goes on is stopped there.
  const int16_t result = link.Talk([&] { return IRRECEIVEIMAGE(command.c_str(), image.path().c_str()); });
  const uint64_t arrived = FileSizeOf(image.path());
  if (result == 0 && arrived == 0 && link.BytesFromOrganiser() > before) {
    // The organiser took the command and sent nothing: it has no such file, and says why.
    link.ExpectNotCancelled();
    missing.Fail(link.LastOrganiserError());
  }
  if (result == IR_NOT_AN_IMAGE) {
    link.ExpectNotCancelled();
    if (arrived == 0 || !BeginsWithImageHeader(image.path())) {
      missing.FailUnlessTold("The organiser's answer for " + shown + " is no file image, and it gave no reason: " +
                             NotKept(*target) + keep_it);
    }
    throw CommandFailure(ExitFailed, "The organiser's answer for " + shown + " runs on past the length its file "
                                         "image header gives; the fetch was stopped there: " + NotKept(*target));
  }
  link.Expect(result, {.failed = shown + " did not arrive whole: " + NotKept(*target),
                       .file_problem = NoScratchFileSentence(),
                       .answered_beyond = before});

  const LocalFile answer(image.path());
  std::vector<uint8_t> head(MaxImageHeaderLength);
  head.resize(answer.ReadAt(0, head.data(), head.size()));
  const std::optional<ImageHeader> header = ParseImageHeader(head);
  if (!header) {
    missing.FailUnlessTold("The organiser's answer for " + shown + " is no file image: " + NotKept(*target) + keep_it);
  }
  const uint64_t behind = answer.size() - header->header_length;
  std::optional<uint8_t> after;
  if (behind > header->length) {
    uint8_t byte = 0;
    if (answer.ReadAt(header->header_length + header->length, &byte, 1) == 1) after = byte;
  }
  const ImageContent content = ContentOfImage(header->length, behind, after);
  if (content.kind == ImageContent::Kind::Cut) {
    throw CommandFailure(ExitFailed, DescribeContent(content, shown) + ": " + NotKept(*target));
  }
  if (!SameIgnoringCase(header->name, fetch.name)) {
    tool.Warn("the organiser sent a file named " + Shown(header->name) + " for " + shown);
  }
  answer.Pieces(header->header_length, content.length, [&target](std::span<const uint8_t> piece) {
    StopIfSignalled();
    target->Write(piece.data(), piece.size());
  });
  CommitFile(*target);
  if (const std::string note = DescribeContent(content, shown); !note.empty()) tool.Warn(note);
  const std::string where = target->shown() == "-" ? std::string("standard output") : target->shown();
  tool.Say("Fetched " + shown + " (" + Bytes(content.length) + ") into " + where + ".");
  return content.length;
}

int RunFetch(const Tool& tool, const FetchOptions& o) {
  const std::vector<PlannedFetch> fetches = Plan(o);
  LinkSession link(tool, {.model = true});
  link.Connect();
  const CommandSet set = link.ModelCommandSet();
  DriveNames names(link);
  FileRun run(tool, fetches.size(), "Fetched", "fetched");
  for (size_t i = 0; i < fetches.size(); ++i) {
    const PlannedFetch& fetch = fetches[i];
    run.Next(fetch.given, [&] {
      const ProgressTitle title(i + 1, fetches.size(), fetch.name);
      return FetchOne(tool, link, set, names, fetch);
    });
  }
  run.Finish();
  return ExitSuccess;
}

}  // namespace

CLI::App* AddFetch(CLI::App& app, Tool& tool) {
  // Shared with the callback and tool.run, which use the options after this function has returned.
  auto options = std::make_shared<FetchOptions>();
  auto* command = app.add_subcommand("fetch", "Fetch each file NAME of the organiser into a plain file NAME here");
  command->add_option("NAME", options->names, "A file on the organiser, e.g. MEMO.TXT (drive S1:) or S2:NOTES.TXT")
      ->required();
  command->add_option("-C,--directory", options->folder, "Write the files into DIR instead")->type_name("DIR");
  command->add_option("-o,--output", options->out, "Write the one NAME to OUT instead (- for standard output)")
      ->type_name("OUT");
  command->callback([&tool, options] { tool.run = [&tool, options] { return RunFetch(tool, *options); }; });
  return command;
}

}  // namespace tidelnk::cli
