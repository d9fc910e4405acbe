// A run over several files (fetch A B C, send A B C), one after the other.  A
// file that fails is told at once and the run goes on with the next; what
// stops every file (a signal or a Cancel, a port that went away, an organiser
// that does not answer) ends the run there, and says which files were done
// before it.  A signal is looked for before each file.  A run of several files
// counts them in its progress as [i/n].
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "summary.h"
#include "tool.h"

namespace tidelnk::cli {

class OutputTarget;

class FileRun {
 public:
  // `count` files; what became of them, as in "Fetched 3 files" and "2 of 3 files were
  // fetched" (`done`, `participle`).
  FileRun(const Tool& tool, size_t count, std::string done, std::string participle);

  // Runs `job` for the next file, `name` as the organiser calls it, unless a signal came.
  // `job` gives the bytes it moved, or throws CommandFailure.
  void Next(const std::string& name, const std::function<uint64_t()>& job);

  // With every file done, says so (for several files), and the command's work is done;
  // else throws the run's failure: that of its one file, or one sentence that names the
  // files that failed.
  void Finish() const;

 private:
  friend void FileDone();
  // The file in progress is done (once); what was done so far is noted for a forced end,
  // and with the last file of a run without failures, the run's work is done.
  void Done();
  // "Before it, 2 of 5 files were fetched: A, B.", or empty while none is.
  std::string DoneSoFar() const;

  const Tool& tool_;
  size_t count_;
  std::string done_;
  std::string participle_;
  size_t number_ = 0;
  std::string current_;
  bool current_done_ = false;
  uint64_t bytes_ = 0;
  std::vector<std::string> finished_;
  std::vector<std::string> failed_;
  int failure_code_ = ExitSuccess;
  Stopwatch clock_;
};

// The file in progress is done: written, or taken by the organiser.  In a run, a signal
// that comes later says it among the files done before it; a file done outside a run is
// the command's work, done.
void FileDone();

// Makes `target` whole, unless a signal came first: the file is then abandoned and the
// command ends as a cancel does.  The file is then done (FileDone).
void CommitFile(OutputTarget& target);

}  // namespace tidelnk::cli
