// Names and texts that come from outside (the organiser, a backup file): a
// terminal gets them with their control bytes shown escaped, so that none of
// them can move the cursor, set a title or change colours; and a name becomes
// the name of a local file only when it cannot leave the folder it is made in.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace tidelnk::cli {

// `text` with every control byte (00h to 1Fh, 7Fh, and 80h to 9Fh, which some terminals
// read as controls) and the backslash written as \xHH.  `keep_line_ends`: line feeds and
// tabs stay as they are.
[[nodiscard]] std::string Escaped(std::string_view text, bool keep_line_ends = false);

// A name from outside, for a message on stderr: escaped, and in quotes when it is empty
// or escaped.
[[nodiscard]] std::string Shown(std::string_view name);

// What goes to standard output: escaped when it is a terminal, else exactly as it came.
void PrintFromOutside(std::string_view text, bool keep_line_ends = false);

// A name from outside as standard output shows it on a line of its own: escaped on a
// terminal, and elsewhere too when it holds a line break (CR or LF), so that each line is one
// name; else exactly as it came.
[[nodiscard]] std::string NameForOutput(std::string_view name);

// Why `name` cannot name a file in the folder the user chose, or empty when it can: it is
// empty, "." or "..", or holds a "/" or a control byte, or the system cannot keep it
// (on Windows: WindowsNameProblem).
[[nodiscard]] std::string LocalNameProblem(std::string_view name);

// Why Windows cannot keep `name` (not empty, no "/" and no control byte) as a file name, or
// empty when it can: a device name (CON, PRN, AUX, NUL, COM0 to COM9, LPT0 to LPT9, with any
// extension), a last dot or blank, or one of < > : " \ | ? *.
[[nodiscard]] std::string WindowsNameProblem(std::string_view name);
// Whether Windows takes `name`, a file name without a folder, for a device.
[[nodiscard]] bool IsWindowsDeviceName(std::string_view name);

}  // namespace tidelnk::cli
