/*
 * Makes text from outside fit to print and decides whether a name may become a local file's name.
 * Escaped() does the byte work: Shown() adds quotes for messages, while PrintFromOutside() and
 * NameForOutput() use it depending on whether standard output is a terminal. LocalNameProblem()
 * goes from the general rules to the system's own, and its refusals pass the name through Shown().
 */
#include "outside_text.h"

#include <algorithm>
#include <cctype>
#include <iterator>

#include "host_system.h"

namespace tidelnk::cli {
namespace {

// C0 controls and DEL: what a file name must not hold.
bool IsControl(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }
// And C1 controls, which some terminals act upon too.
bool IsTerminalControl(unsigned char byte) { return IsControl(byte) || (byte >= 0x80 && byte <= 0x9F); }

bool OutputIsTerminal() {
  // Asked once and kept for the rest of the run.
  static const bool terminal = IsTerminal(StandardOutputStream);
  return terminal;
}

}  // namespace

std::string Escaped(std::string_view text, bool keep_line_ends) {
  static constexpr char Digits[] = "0123456789abcdef";
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // The backslash is escaped too, so that an escape in the result cannot be confused with the
    // same characters in the name: byte 1Bh becomes \x1b, while a name that really holds the text
    // \x1b becomes \x5cx1b.
    if ((keep_line_ends && (c == '\n' || c == '\t')) || (!IsTerminalControl(byte) && c != '\\')) {
      shown += c;
      continue;
    }
    shown += "\\x";
    shown += Digits[byte >> 4];
    shown += Digits[byte & 0xF];
  }
  return shown;
}

std::string Shown(std::string_view name) {
  const std::string shown = Escaped(name);
  // A blank leads to quotes as well, so that the name's ends are visible within a sentence:
  // MEMO.TXT stays bare, MY MEMO is quoted.
  const bool plain = !shown.empty() && shown == name && name.find(' ') == std::string_view::npos;
  return plain ? shown : "\"" + shown + "\"";
}

void PrintFromOutside(std::string_view text, bool keep_line_ends) {
  if (OutputIsTerminal()) {
    const std::string shown = Escaped(text, keep_line_ends);
    std::fwrite(shown.data(), 1, shown.size(), stdout);
  } else {
    std::fwrite(text.data(), 1, text.size(), stdout);
  }
}

std::string NameForOutput(std::string_view name) {
  const bool line_break = name.find_first_of("\r\n") != std::string_view::npos;
  return OutputIsTerminal() || line_break ? Escaped(name) : std::string(name);
}

std::string LocalNameProblem(std::string_view name) {
  if (name.empty()) return "an empty name cannot name a file";
  if (name == "." || name == "..") return Shown(name) + " names a folder, not a file";
  if (name.find('/') != std::string_view::npos) return Shown(name) + " holds a \"/\", which would lead out of this folder";
  if (std::any_of(name.begin(), name.end(), [](char c) { return IsControl(static_cast<unsigned char>(c)); })) {
    return Shown(name) + " holds a control character";
  }
  // The system's check comes last because WindowsNameProblem() reads the last character and so
  // needs a name that is not empty.
  return SystemNameProblem(name);
}

bool IsWindowsDeviceName(std::string_view name) {
  // A device name stays the device with any extension and blanks before it: "NUL.TXT" is NUL.
  std::string stem(name.substr(0, name.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  std::transform(stem.begin(), stem.end(), stem.begin(),
                 [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
  static constexpr std::string_view Devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  // Exactly one digit counts: "com1.txt" gives the stem COM1 and is a device, while COM10 has five
  // characters and is not.
  const bool numbered = stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
                        std::isdigit(static_cast<unsigned char>(stem[3]));
  return numbered || std::find(std::begin(Devices), std::end(Devices), stem) != std::end(Devices);
}

std::string WindowsNameProblem(std::string_view name) {
  if (const size_t at = name.find_first_of("<>:\"\\|?*"); at != std::string_view::npos) {
    return Shown(name) + " holds a \"" + std::string(1, name[at]) + "\", which Windows does not allow in a file name";
  }
  if (name.back() == '.' || name.back() == ' ') {
    return Shown(name) + " ends in a dot or a blank, which Windows drops from a name";
  }
  if (IsWindowsDeviceName(name)) return Shown(name) + " is the name of a device on Windows, not of a file";
  return {};
}

}  // namespace tidelnk::cli
