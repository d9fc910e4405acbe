// Which lines of a directory listing name a file of the organiser: not an empty line (two
// NULs in a row in the answer), nor the end mark alone (the answer of an organiser without
// files).  The backup fetches only these; IRLISTEDFILE tells callers the same.
#pragma once

#include <cstdint>
#include <string_view>

#include "formats/directory_answer.h"

namespace tidelnk {

inline bool NamesAFile(std::string_view line) {
  return !line.empty() && !(line.size() == 1 && static_cast<uint8_t>(line[0]) == DirectoryEndMark);
}

}  // namespace tidelnk
