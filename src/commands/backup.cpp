// The backup: connect, list drive S1:, and fetch every listed file's image
// into one backup file.  The backup file only ever holds whole images of the
// files asked for: each image is fetched into a scratch file, checked (one
// whole image, headed with the name that was asked for), and then appended.  A
// fetch takes no more than its image's header says.  A fetch that fails is
// tried once more; a file that still cannot be fetched is
// left out, and the backup is then not reported as a success.
#include <algorithm>
#include <string>
#include <vector>

#include "commands/command_buffer.h"
#include "formats/directory_answer.h"
#include "commands/ir_comm.h"
#include "formats/listed_name.h"
#include "commands/local_files.h"
#include "commands/vocabulary.h"
#include "link/link_state.h"
#include "link/progress_observer.h"
#include "platform/file.h"
#include "platform/scratch_file.h"

namespace tidelnk {
namespace {

constexpr int FetchTries = 2;

// The size of the image in `file` when the file is exactly one whole image of the file
// `name`, else -1.
int64_t WholeImageLength(platform::File& file, const std::string& name) {
  FileSource source(file);
  const BackupStep step = FindImage(source, 0);
  const bool whole = step.kind == BackupStep::Image && step.Next() == file.Size() && step.header.name == name;
  return whole ? step.Next() : -1;
}

}  // namespace

int16_t TIrComm::BackupAll(const char* path) {
  LastListingComplete = false;  // no listing of this backup has come yet
  // The progress names each file and its place among the files listed.
  ProgressJob job(JobKind::Backup, 0);
  if (Connect() != 1) return 0;
  Listing listing = WriteListing(DefaultDrive, BackupListingName);
  if (listing.result == 1 && !listing.complete && !Link.RxCancel) {
    listing = WriteListing(DefaultDrive, BackupListingName);
  }
  if (listing.result != 1) return 0;
  const auto listed = ReadWholeFile(BackupListingName);
  if (!listed) return 0;
  const std::vector<std::string> names = ListingLines(*listed);

  auto backup = platform::File::Open(path, platform::File::Mode::CreateTruncate);
  if (!backup) return 0;
  const auto scratch = platform::ScratchFile::Create();
  if (!scratch) return 0;

  const Vocabulary& words = Commands(CommandSetInForce());
  bool whole = listing.complete;
  bool written = true;
  job.SetCount(static_cast<int>(std::count_if(names.begin(), names.end(), [](auto& n) { return NamesAFile(n); })));
  for (const std::string& name : names) {
    if (Link.RxCancel || !written) break;
    if (!NamesAFile(name)) continue;
    job.NextFile(name, FileInImage);
    CommandBuffer<CommandLength> command(words.FileReceive);
    command.Append(DefaultDrive);
    command.Append(name);

    int64_t length = -1;
    for (int tries = 0; tries < FetchTries && length < 0 && !Link.RxCancel; ++tries) {
      // An answer that runs on past its image is ended there, and fetched again.
      if (CommandToFile(command.c_str(), scratch->path().c_str(), AnswerKind::FileImage) != 1) continue;
      if (auto image = platform::File::Open(scratch->path(), platform::File::Mode::Read)) {
        length = WholeImageLength(*image, name);
        if (length >= 0) {
          // A copy that fails part-way (a full disk) is cut back out: the backup file
          // never holds part of an image.
          const int64_t before = backup->Position();
          written = CopyBytes(*image, 0, length, *backup);
          if (!written && before >= 0) (void)backup->Truncate(before);
        }
      }
    }
    if (length < 0) whole = false;
  }
  const bool cancelled = Link.RxCancel != 0;
  if (!backup->Close() || !written) return 0;
  return whole && !cancelled ? 1 : 0;
}

}  // namespace tidelnk
