// The name a mistyped word most likely meant: the subcommand of a word the tool
// does not know ("bakup": backup), the organiser's file of a name it does not
// have ("memo.txt": MEMO.TXT).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tidelnk::cli {

// Of `names`, the one closest to `word`: the fewest letters to insert, delete, change or
// swap with their neighbour, ignoring case, and at most 1 of them for a word of up to three
// letters, 2 for a longer one; else the first name of which `word` (of three letters or
// more) is a part.  The first of equally close names; nullopt when none is close.
[[nodiscard]] std::optional<std::string> ClosestName(std::string_view word, const std::vector<std::string>& names);

}  // namespace tidelnk::cli
