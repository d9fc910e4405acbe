/*
 * Suggests a known name for a mistyped word, ignoring case. The name with the fewest edits within
 * a small limit wins; failing that, the first name that contains the word is taken.
 */
#include "closest_name.h"

#include <algorithm>
#include <cctype>

namespace tidelnk::cli {
namespace {

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// Edits from `a` to `b`, a swap of two neighbours counting as one (optimal string alignment).
size_t EditDistance(const std::string& a, const std::string& b) {
  // d[i][j] is the cost between the first i characters of `a` and the first j of `b`.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
      // Makes "verfiy" one edit from "verify" instead of two.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace

std::optional<std::string> ClosestName(std::string_view word, const std::vector<std::string>& names) {
  const std::string typed = Lower(word);
  if (typed.empty()) return std::nullopt;
  const size_t allowed = typed.size() <= 3 ? 1 : 2;
  std::optional<std::string> best;
  // One above the limit, so only names within it qualify; on a tie the earlier name stays.
  size_t best_distance = allowed + 1;
  for (const std::string& name : names) {
    const size_t distance = EditDistance(typed, Lower(name));
    if (distance < best_distance) {
      best = name;
      best_distance = distance;
    }
  }
  // Words under three characters would be contained in too many names. Longer ones still match, as
  // "extract" does in "backup-extract", seven edits away.
  if (best || typed.size() < 3) return best;
  for (const std::string& name : names) {
    if (Lower(name).find(typed) != std::string::npos) return name;
  }
  return std::nullopt;
}

}  // namespace tidelnk::cli
