#include "file_run.h"

#include <cstdio>

#include "outside_text.h"

namespace tidelnk::cli {
namespace {

// The failures that end every file, not just the one in progress.
bool EndsTheRun(int code) { return code == ExitNoAnswer || code == ExitPort || code >= 128; }

}  // namespace

FileRun::FileRun(const Tool& tool, size_t count, std::string done, std::string participle)
    : tool_(tool), count_(count), done_(std::move(done)), participle_(std::move(participle)) {}

void FileRun::Next(const std::string& name, const std::function<uint64_t()>& job) {
  ++number_;
  try {
    bytes_ += job();
  } catch (const CommandFailure& failure) {
    if (count_ == 1 || EndsTheRun(failure.code())) throw;
    std::fprintf(stderr, "tidelnk: %s\n", failure.what());
    failed_.push_back(Shown(name));
    // Files that failed alike give their code; failures of different kinds the general one.
    failure_code_ = failure_code_ == ExitSuccess || failure_code_ == failure.code() ? failure.code() : ExitFailed;
  }
}

void FileRun::Finish() const {
  if (failed_.empty()) {
    if (count_ > 1) tool_.Say(done_ + " " + Files(count_) + " (" + Bytes(bytes_) + ") in " + clock_.Elapsed() + ".");
    return;
  }
  std::string names;
  for (const std::string& name : failed_) names += (names.empty() ? "" : ", ") + name;
  throw CommandFailure(failure_code_, std::to_string(count_ - failed_.size()) + " of " + Files(count_) + " were " +
                                          participle_ + "; " + names + (failed_.size() == 1 ? " was not." : " were not."));
}

}  // namespace tidelnk::cli
