// The restore: the backup file cut into its file images by their headers, and
// each image sent back to the organiser as a file.  A damaged image (a header
// that cannot be read, or a file that ends inside an image) ends the walk with
// result 0; the whole images before it have been sent, no part of it is.  A
// file the organiser refuses does not stop the walk, and makes the result 0.
#include "formats/backup_walk.h"
#include "commands/ir_comm.h"
#include "commands/local_files.h"
#include "dialogs/message_dialog.h"
#include "link/link_state.h"
#include "link/progress_observer.h"
#include "platform/file.h"
#include "platform/scratch_file.h"

namespace tidelnk {
namespace {

constexpr const char* BackupNotFound = "File not found ";

}  // namespace

int16_t TIrComm::RestoreAll(const char* path) {
  const auto scratch = platform::ScratchFile::Create();
  if (!scratch) return 2;
  auto backup = platform::File::Open(path, platform::File::Mode::Read);
  if (!backup) {
    MessageDlg(BackupNotFound, TMsgDlgType::mtConfirmation);
    return 0;
  }
  // Every send would be refused as out of range: say so rather than restore nothing.
  if (Model >= FirstModelOutOfRange) return 3;

  FileSource source(*backup);
  // The progress names each image and its place among the whole images of the file, and
  // tells the share of their files' bytes done.
  int images = 0;
  int64_t bytes = 0;
  for (BackupStep s = FindImage(source, 0); s.kind == BackupStep::Image; s = FindImage(source, s.Next())) {
    ++images;
    bytes += s.header.length;
  }
  ProgressJob job(JobKind::Restore, images, bytes);
  int64_t start = 0;
  bool all_stored = true;
  while (!Link.TxCancel) {
    const BackupStep step = FindImage(source, start);
    if (step.kind == BackupStep::End) break;
    if (step.kind == BackupStep::Damaged) return 0;
    job.NextFile(step.header.name, nullptr, step.header.length);
    auto image = platform::File::Open(scratch->path(), platform::File::Mode::CreateTruncate);
    if (!image) return 2;
    const bool copied = CopyBytes(*backup, step.start, step.header.ImageLength(), *image);
    if (!image->Close()) return 2;
    // The image was measured against the file's size: a copy that falls short means the
    // backup cannot be read (or changed meanwhile), and no part of an image is sent.
    if (!copied) return 0;
    // A file that the organiser refuses does not stop the restore, but the restore is then
    // no success: the organiser does not hold the whole backup.
    if (TransferByType(DirectionSend, TypeFile, scratch->path().c_str(), step.header.name.c_str()) != 1) {
      all_stored = false;
    }
    start = step.Next();
  }
  return Link.TxCancel || !all_stored ? 0 : 1;
}

}  // namespace tidelnk
