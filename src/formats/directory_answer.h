// The organiser's answer to a directory command: names, each followed by NUL,
// and optionally the end mark 1Ah; and the listing file made of it, one name a
// line with CR LF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tidelnk {

inline constexpr size_t ListedNameLength = 50;
inline constexpr uint8_t DirectoryEndMark = 0x1A;

// The names in the order of the answer, each cut to 50 characters.  The first name is
// always taken (even when the answer begins with the end mark); from the second on, a
// name that would begin with the end mark ends the walk, as does the end of the answer.
// A name without a NUL behind it runs to the end; two NULs in a row give an empty name.
std::vector<std::string> DirectoryNames(std::span<const uint8_t> answer);

// The lines of a listing file, without their CR LF: what DirectoryNames wrote.
std::vector<std::string> ListingLines(std::span<const uint8_t> listing);

// Whether a line of a listing names a file: an empty line (two NULs in a row in the
// answer) and the end mark alone (the answer of an organiser without files) name none.
bool NamesAFile(std::string_view line);

}  // namespace tidelnk
