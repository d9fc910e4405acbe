// The directory listing: the organiser's names of a drive, one a line, into a
// local text file.  Every name that arrived is listed, however long the answer.
#include <optional>
#include <string>
#include <vector>

#include "commands/command_buffer.h"
#include "formats/directory_answer.h"
#include "commands/ir_comm.h"
#include "commands/local_files.h"
#include "commands/vocabulary.h"
#include "platform/file.h"
#include "platform/scratch_file.h"

namespace tidelnk {

TIrComm::Listing TIrComm::WriteListing(const char* pattern, const char* out_path) {
  Listing listing;
  LastListingComplete = false;
  const auto set = NamedCommandSet();
  if (!set) return listing;  // 0: nothing is sent, no file touched
  CommandBuffer<CommandLength> command(Commands(*set).FileDir);
  command.Append(pattern);

  listing.result = 2;
  const auto scratch = platform::ScratchFile::Create();
  if (!scratch) return listing;
  const bool arrived = CommandToFile(command.c_str(), scratch->path().c_str()) == 1;
  // Whatever arrived is listed, also of an answer that broke off.  An answer that cannot
  // be read back is lost: the listing is then no list of the organiser's files either.
  const std::optional<std::vector<uint8_t>> read = ReadWholeFile(scratch->path());
  const std::vector<uint8_t> answer = read.value_or(std::vector<uint8_t>{});
  listing.complete = arrived && read.has_value();
  LastListingComplete = listing.complete;

  auto out = platform::File::Open(out_path, platform::File::Mode::CreateTruncate);
  if (!out) return listing;
  bool written = true;
  for (const std::string& name : DirectoryNames(answer)) {
    const std::string line = name + "\r\n";
    written = written && out->Write(line.data(), line.size());
  }
  if (out->Close() && written) listing.result = 1;
  return listing;
}

}  // namespace tidelnk
