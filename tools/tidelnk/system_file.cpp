/*
 * Splits the text of a system file into lines and picks out those that read as a name with a
 * value. A line that is not blank is kept as text whether or not it is a field, and names are put
 * in lower case, so a caller can look them up however the file writes them.
 */
#include "system_file.h"

#include <cctype>

namespace tidelnk::cli {
namespace {

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A name of letters, digits, blanks, "-" and "_", not empty.
bool IsFieldName(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != ' ' && c != '-' && c != '_') return false;
  }
  return true;
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

}  // namespace

std::vector<SystemFileLine> ReadSystemFile(std::string_view content) {
  std::vector<SystemFileLine> lines;
  while (!content.empty()) {
    const size_t end = content.find_first_of("\r\n");
    const std::string_view line = content.substr(0, end);
    // The line end stays in front, so that the next test can take CR LF as one end and not as two.
    content.remove_prefix(end == std::string_view::npos ? content.size() : end);
    if (content.starts_with("\r\n")) {
      content.remove_prefix(2);
    } else if (!content.empty()) {
      content.remove_prefix(1);
    }
    if (Trimmed(line).empty()) continue;
    SystemFileLine& read = lines.emplace_back(SystemFileLine{std::string(line), std::nullopt});
    // "NAME=VALUE", else "NAME: VALUE".
    size_t mark = line.find('=');
    // Without a '=' this wraps to 0, which is never used: value_at is set again below.
    size_t value_at = mark + 1;
    if (mark == std::string_view::npos) {
      mark = line.find(": ");
      value_at = mark + 2;
    }
    if (mark == std::string_view::npos) continue;
    const std::string_view name = Trimmed(line.substr(0, mark));
    // In "A: B=C" the '=' wins, the name "A: B" holds a colon, and the line stays plain text.
    if (IsFieldName(name)) read.field = {Lower(name), std::string(Trimmed(line.substr(value_at)))};
  }
  return lines;
}

}  // namespace tidelnk::cli
