/*
 * Splits the raw answer at its NULs and the stored listing at its CR LFs, both by moving a
 * position past each separator; NamesAFile then tells which lines stand for files.
 */
#include "formats/directory_answer.h"

#include <algorithm>
#include <string_view>

namespace tidelnk {

std::vector<std::string> DirectoryNames(std::span<const uint8_t> answer) {
  std::vector<std::string> names;
  size_t position = 0;
  while (position < answer.size()) {
    const auto rest = answer.subspan(position);
    const auto nul = std::find(rest.begin(), rest.end(), uint8_t{0});
    const auto length = static_cast<size_t>(nul - rest.begin());
    names.emplace_back(rest.begin(), rest.begin() + static_cast<long>(std::min(length, ListedNameLength)));
    // Steps by the uncut length, so the tail of a name over 50 characters is not taken for another
    // name. "A", NUL, "B", NUL, 1Ah moves 0, 2, 4 and stops there.
    position += length + 1;
    if (position < answer.size() && answer[position] == DirectoryEndMark) break;
  }
  return names;
}

std::vector<std::string> ListingLines(std::span<const uint8_t> listing) {
  static constexpr std::string_view LineEnd = "\r\n";
  const std::string_view text(reinterpret_cast<const char*>(listing.data()), listing.size());
  std::vector<std::string> lines;
  size_t position = 0;
  while (position < text.size()) {
    const size_t end = text.find(LineEnd, position);
    if (end == std::string_view::npos) {
      // A last line without CR LF still counts.
      lines.emplace_back(text.substr(position));
      break;
    }
    lines.emplace_back(text.substr(position, end - position));
    position = end + LineEnd.size();
  }
  return lines;
}

bool NamesAFile(std::string_view line) {
  return !line.empty() && !(line.size() == 1 && static_cast<uint8_t>(line[0]) == DirectoryEndMark);
}

}  // namespace tidelnk
