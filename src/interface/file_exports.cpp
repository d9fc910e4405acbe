// The organiser's files by name, for programs that hold plain files: the fetch
// of a file's image, and the send of a plain file as a file, each with the
// command of the model in force, so that a caller needs no command words and
// builds no image of its own.
#include <string>
#include <string_view>

#include "commands/command_buffer.h"
#include "commands/ir_comm.h"
#include "commands/local_files.h"
#include "commands/vocabulary.h"
#include "formats/command_words.h"
#include "formats/image_header.h"
#include "interface/talking_call.h"
#include "platform/file.h"
#include "platform/scratch_file.h"
#include "tidelnk/tidelnk_ext.h"

namespace tidelnk {
namespace {

// A file image travels without its name and blank only when the blank lies among its
// first 16 bytes: of a longer name, the name and its blank would begin the organiser's file.
constexpr size_t MaxSentNameLength = 15;

// The image of the plain file `path`, named `name`, into `image`: its header, its bytes
// and the end byte.  2 when the file cannot be read or the image written, 3 when the file
// is longer than an image's length can say.
int16_t WriteImageOf(const char* path, std::string_view name, platform::File& image) {
  auto file = platform::File::Open(path, platform::File::Mode::Read);
  if (!file) return 2;
  const int64_t size = file->Size();
  if (size < 0) return 2;
  if (size > int64_t{MaxImageContentLength}) return 3;
  const std::string header = ImageHeaderText(name, static_cast<uint32_t>(size));
  if (!image.Write(header.data(), header.size()) || !CopyBytes(*file, 0, size, image) ||
      !image.Write(&ImageEndByte, 1)) {
    return 2;
  }
  return 1;
}

}  // namespace
}  // namespace tidelnk

extern "C" {

int16_t IRFETCHIMAGE(const char* name, const char* path) {
  if (name == nullptr) return 3;
  if (path == nullptr) return 2;
  const tidelnk::DriveAndName given = tidelnk::SplitDrive(name);
  if (!tidelnk::IsImageName(given.name)) return 3;
  return tidelnk::OnOpenLink([&](tidelnk::TIrComm& link) {
    tidelnk::CommandBuffer<tidelnk::CommandLength> command(
        tidelnk::Commands(tidelnk::CommandSetInForce()).FileReceive);
    command.Append(given.drive);
    command.Append(given.name);
    return link.CommandToFile(command.c_str(), path, tidelnk::AnswerKind::FileImage);
  });
}

int16_t IRSENDASFILE(const char* path, const char* name) {
  if (name == nullptr) return 3;
  if (path == nullptr) return 2;
  const tidelnk::DriveAndName given = tidelnk::SplitDrive(name);
  if (!tidelnk::IsImageName(given.name) || given.name.size() > tidelnk::MaxSentNameLength) return 3;
  return tidelnk::OnOpenLink([&](tidelnk::TIrComm& link) -> int16_t {
    const auto scratch = tidelnk::platform::ScratchFile::Create();
    if (!scratch) return 2;
    {
      auto image = tidelnk::platform::File::Open(scratch->path(), tidelnk::platform::File::Mode::CreateTruncate);
      if (!image) return 2;
      const int16_t made = tidelnk::WriteImageOf(path, given.name, *image);
      if (!image->Close()) return 2;
      if (made != 1) return made;
    }
    // The drive comes from the name, the file's name on the organiser from the image's header.
    return link.TransferByType(tidelnk::DirectionSend, tidelnk::TypeFile, scratch->path().c_str(), name);
  });
}

}  // extern "C"
