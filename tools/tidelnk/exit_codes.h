// The tool's exit codes, one per kind of outcome, as --help and tidelnk(1) list them.
#pragma once

namespace tidelnk::cli {

enum ExitCode : int {
  ExitSuccess = 0,
  ExitFailed = 1,        // the organiser refused, or the exchange broke off
  ExitUsage = 2,         // a bad argument or option
  ExitNoAnswer = 3,      // the organiser did not answer
  ExitLocalFile = 4,     // a local file cannot be read, created or written
  ExitPort = 5,          // the serial port cannot be used, or went away
  ExitDamagedBackup = 6, // a backup file is damaged
  ExitCancelled = 130,   // cancelled (Ctrl-C or the Cancel button), as a shell reports Ctrl-C
};

// A run that a cancel ended: Ctrl-C or a Cancel button (130), or another signal (128 and its
// number).
inline constexpr bool IsCancelCode(int code) { return code > 128; }

// The table for --help.
inline constexpr const char* ExitCodeTable =
    "Exit codes:\n"
    "  0    success\n"
    "  1    the organiser refused, or the exchange broke off\n"
    "  2    a bad argument or option\n"
    "  3    the organiser did not answer\n"
    "  4    a local file cannot be read, created or written\n"
    "  5    the serial port cannot be used (missing, no permission, in use, not a serial port) or went away\n"
    "  6    a backup file is damaged\n"
    "  130  cancelled (Ctrl-C or the Cancel button)\n";

}  // namespace tidelnk::cli
