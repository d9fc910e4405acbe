// What a destination does the same way on every system: making it whole once the library
// or the tool has written it, and what is said when it is not kept.
#include <cerrno>
#include <cstring>
#include <vector>

#include "local_files.h"
#include "output_target.h"
#include "tool.h"

namespace tidelnk::cli {
namespace {

// Room in a file name for the temporary file's prefix and suffix.
constexpr size_t MaxStemInTemporaryName = 200;
// MEMO.TXT gets a name like ".MEMO.TXT.tidelnk-incomplete-" and eight random characters. The
// longest is 1 + 200 + 20 + 8 = 229 bytes, below the usual limit of 255.
constexpr const char* TemporaryMark = ".tidelnk-incomplete-";

}  // namespace

std::string OutputFolder::Where() const { return given_.empty() ? std::string("the current folder") : given_; }

OutputTarget::OutputTarget(const std::string& destination) : shown_(destination) {
  try {
    Resolve(destination);
  } catch (...) {
    Release();
    throw;
  }
}

OutputTarget::OutputTarget(const OutputFolder& folder, const std::string& name) : shown_(folder.Shown(name)) {
  try {
    OpenInFolder(folder, name);
  } catch (...) {
    Release();
    throw;
  }
}

OutputTarget::~OutputTarget() { Release(); }

void OutputTarget::OpenDirect(int fd) {
  if (fd < 0) Fail(errno);
  direct_fd_ = fd;
}

std::string OutputTarget::TemporaryStem() const {
  return "." + leaf_.substr(0, MaxStemInTemporaryName) + TemporaryMark;
}

void OutputTarget::Fail(int error) const {
  const std::string where = shown_ == "-" ? std::string("standard output") : shown_;
  throw CommandFailure(ExitLocalFile, "Cannot write " + where + ": " + std::strerror(error) + ".");
}

const std::string& OutputTarget::path() {
  if (!direct()) return by_descriptor_;
  if (!scratch_) scratch_ = std::make_unique<Scratch>(Scratch::Kind::File, "tidelnk-output");
  return scratch_->path();
}

void OutputTarget::Commit() {
  // A signal that came before this point is a cancel: nothing is made whole.
  if (const int signal_number = SignalReceived()) {
    Abandon();
    throw CommandFailure(128 + signal_number, "Cancelled.");
  }
  if (!direct()) return CommitFile();
  if (scratch_) {
    const LocalFile made(scratch_->path());
    std::vector<uint8_t> piece(65536);
    for (uint64_t at = 0; at < made.size();) {
      const size_t got = made.ReadAt(at, piece.data(), piece.size());
      if (got == 0) break;
      Write(piece.data(), got);
      at += got;
    }
  }
  committed_ = true;
}

std::string NotKept(const OutputTarget& target) {
  if (target.direct()) return "what arrived was not passed on to " + target.shown() + ".";
  return target.replaces() ? target.shown() + " was left as it was." : "Nothing was written to " + target.shown() + ".";
}

// If Write() or Commit() throws, the destructor of `target` removes the temporary file.
void WriteWholeFile(const std::string& destination, const std::string& bytes) {
  OutputTarget target(destination);
  target.Write(bytes.data(), bytes.size());
  target.Commit();
}

}  // namespace tidelnk::cli
