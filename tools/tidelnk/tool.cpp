/*
 * Writes the tool's messages to stderr, turns a received signal into a command failure, and closes
 * standard output with a check for lost writes.
 */
#include "tool.h"

#include <cerrno>
#include <cstdio>

#include "signals.h"

namespace tidelnk::cli {

void StopIfSignalled() {
  if (const int signal_number = SignalReceived()) throw CommandFailure(128 + signal_number, "Cancelled.");
}

void Tool::Say(const std::string& text) const {
  if (!options.quiet) std::fprintf(stderr, "%s\n", text.c_str());
}

void Tool::Detail(const std::string& text) const {
  if (options.verbose) std::fprintf(stderr, "tidelnk: %s\n", text.c_str());
}

void Tool::Warn(const std::string& text) const { std::fprintf(stderr, "tidelnk: warning: %s\n", text.c_str()); }

bool FinishStandardOutput() {
  errno = 0;
  int error = 0;
  // ferror also finds a write that failed before this flush; errno may be 0 by then, so EIO stands
  // in.
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) error = errno != 0 ? errno : EIO;
  if (std::fclose(stdout) != 0 && error == 0) error = errno != 0 ? errno : EIO;
  errno = error;
  return error == 0;
}

}  // namespace tidelnk::cli
