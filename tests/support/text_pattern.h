// Matching a line of output against a pattern whose figures vary from run to
// run, without std::regex (whose inlined code trips GCC's maybe-uninitialized
// warning in the sanitized build).  In a pattern, '#' stands for one or more
// digits or thousands commas, '*' for any run (possibly empty) of characters
// other than CR and LF; every other character stands for itself.
#pragma once

#include <cctype>
#include <string_view>

namespace tidelnk::test {

// Whether `text` (its whole, or with `prefix` a start of it) matches `pattern`.
inline bool MatchesPattern(std::string_view text, std::string_view pattern, bool prefix = false) {
  if (pattern.empty()) return prefix || text.empty();
  const char p = pattern.front();
  const std::string_view rest = pattern.substr(1);
  if (p == '#' || p == '*') {
    size_t n = 0;
    if (p == '#') {
      while (n < text.size() && (std::isdigit(static_cast<unsigned char>(text[n])) || text[n] == ',')) ++n;
    } else {
      while (n < text.size() && text[n] != '\r' && text[n] != '\n') ++n;
    }
    // Each length in turn, longest first; '#' takes at least one figure.
    for (size_t k = n + 1; k-- > (p == '#' ? 1 : 0);) {
      if (MatchesPattern(text.substr(k), rest, prefix)) return true;
    }
    return false;
  }
  return !text.empty() && text.front() == p && MatchesPattern(text.substr(1), rest, prefix);
}

// Whether some part of `text` matches `pattern`.
inline bool ContainsPattern(std::string_view text, std::string_view pattern) {
  for (size_t start = 0; start <= text.size(); ++start) {
    if (MatchesPattern(text.substr(start), pattern, true)) return true;
  }
  return false;
}

}  // namespace tidelnk::test
