// What every subcommand shares: the global options, the messages on stderr,
// and the failure that ends a command with its exit code.
#pragma once

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>

#include "exit_codes.h"

namespace tidelnk::cli {

struct GlobalOptions {
  std::string device;  // --device: the device of the configured port for this run
  std::string ui;      // --ui: gui, tty or none
  bool quiet = false;
  bool verbose = false;
  bool trace = false;
};

// Ends a command: `message` (one sentence that says what to do) goes to stderr and the
// tool exits with `code`.
class CommandFailure : public std::runtime_error {
 public:
  CommandFailure(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

// Throws the failure of a cancel when a signal came: the tool looks before each call of the
// library, each file and each commit, and between the pieces of a file it copies.
void StopIfSignalled();

class Tool {
 public:
  GlobalOptions options;
  // When the run started: the packet trace counts its milliseconds from here.
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  // Set by the subcommand that was chosen; gives the exit code.
  std::function<int()> run;

  // Progress and outcome for a person: stderr, left out with --quiet.
  void Say(const std::string& text) const;
  // More detail: only with --verbose.
  void Detail(const std::string& text) const;
  // A warning that does not end the command: stderr always.
  void Warn(const std::string& text) const;
};

// Keeps the descriptors 0, 1 and 2 taken for the whole run: one that was closed when the
// tool started holds a folder open for reading, so that no file the tool or the library
// opens takes its number (and a write to it fails, as it would have).
void HoldStandardDescriptors();
// Flushes and closes standard output; false, with errno set, when any write to it failed.
[[nodiscard]] bool FinishStandardOutput();

}  // namespace tidelnk::cli
