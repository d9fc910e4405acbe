#include "file_run.h"

#include <cstdio>
#include <optional>

#include "output_target.h"
#include "outside_text.h"
#include "signals.h"

namespace tidelnk::cli {
namespace {

// The run whose file is in progress, if any.
FileRun* g_running = nullptr;

// The failures that end every file, not just the one in progress.
bool EndsTheRun(int code) { return code == ExitNoAnswer || code == ExitPort || code >= 128; }

std::string NameList(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

}  // namespace

FileRun::FileRun(const Tool& tool, size_t count, std::string done, std::string participle)
    : tool_(tool), count_(count), done_(std::move(done)), participle_(std::move(participle)) {}

void FileRun::Next(const std::string& name, const std::function<uint64_t()>& job) {
  ++number_;
  current_ = Shown(name);
  current_done_ = false;
  try {
    StopIfSignalled();
    FileRun* const outer = g_running;
    g_running = this;
    try {
      bytes_ += job();
    } catch (...) {
      g_running = outer;
      throw;
    }
    g_running = outer;
  } catch (const CommandFailure& failure) {
    if (EndsTheRun(failure.code()) && !finished_.empty()) {
      throw CommandFailure(failure.code(), std::string(failure.what()) + " " + DoneSoFar());
    }
    if (count_ == 1 || EndsTheRun(failure.code())) throw;
    std::fprintf(stderr, "tidelnk: %s\n", failure.what());
    failed_.push_back(current_);
    // Files that failed alike give their code; failures of different kinds the general one.
    failure_code_ = failure_code_ == ExitSuccess || failure_code_ == failure.code() ? failure.code() : ExitFailed;
    return;
  }
  Done();
}

void FileRun::Done() {
  if (current_done_) return;
  current_done_ = true;
  finished_.push_back(current_);
  NoteDoneSoFar(DoneSoFar());
  if (number_ == count_ && failed_.empty()) NoteWorkDone();
}

std::string FileRun::DoneSoFar() const {
  if (finished_.empty()) return {};
  if (count_ == 1) return "Before it, " + finished_.front() + " was " + participle_ + ".";
  return "Before it, " + std::to_string(finished_.size()) + " of " + Files(count_) +
         (finished_.size() == 1 ? " was " : " were ") + participle_ + ": " + NameList(finished_) + ".";
}

void FileRun::Finish() const {
  if (failed_.empty()) {
    NoteWorkDone();
    if (count_ > 1) tool_.Say(done_ + " " + Files(count_) + " (" + Bytes(bytes_) + ") in " + clock_.Elapsed() + ".");
    return;
  }
  throw CommandFailure(failure_code_, std::to_string(count_ - failed_.size()) + " of " + Files(count_) + " were " +
                                          participle_ + "; " + NameList(failed_) +
                                          (failed_.size() == 1 ? " was not." : " were not."));
}

void FileDone() {
  if (g_running != nullptr) {
    g_running->Done();
  } else {
    NoteWorkDone();
  }
}

void CommitFile(OutputTarget& target) {
  StopIfSignalled();
  // A forced end finds the file either not in place, or in place and noted as done.  A target
  // written through (a device, a FIFO, a pipe) may wait for its reader: a signal must end that.
  std::optional<SignalsHeld> held;
  if (!target.direct()) held.emplace();
  target.Commit();
  FileDone();
}

}  // namespace tidelnk::cli
