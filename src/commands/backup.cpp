// The backup: connect, list drive S1:, and fetch every listed file's image
// into one backup file.  The backup file only ever holds whole images: each
// image is fetched into a scratch file, checked, and then appended.  A fetch
// that fails is tried once more; a file that still cannot be fetched is left
// out, and the backup is then not reported as a success.
#include <algorithm>
#include <string>
#include <vector>

#include "commands/command_buffer.h"
#include "commands/directory_answer.h"
#include "commands/ir_comm.h"
#include "commands/local_files.h"
#include "commands/vocabulary.h"
#include "link/link_state.h"
#include "link/progress_observer.h"
#include "platform/file.h"
#include "platform/scratch_file.h"

namespace tidelnk {
namespace {

constexpr int FetchTries = 2;

// The size of the image in `file` when the file is exactly one whole image, else -1.
int64_t WholeImageLength(platform::File& file) {
  FileSource source(file);
  const BackupStep step = FindImage(source, 0);
  return step.kind == BackupStep::Image && step.Next() == file.Size() ? step.Next() : -1;
}

}  // namespace

int16_t TIrComm::BackupAll(const char* path) {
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
    job.NextFile(name, ImageLengthInHead);
    CommandBuffer<CommandLength> command(words.FileReceive);
    command.Append(DefaultDrive);
    command.Append(name);

    int64_t length = -1;
    for (int tries = 0; tries < FetchTries && length < 0 && !Link.RxCancel; ++tries) {
      if (CommandToFile(command.c_str(), scratch->path().c_str()) != 1) continue;
      if (auto image = platform::File::Open(scratch->path(), platform::File::Mode::Read)) {
        length = WholeImageLength(*image);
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
