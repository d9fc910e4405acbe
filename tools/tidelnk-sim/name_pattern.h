// The pattern of a directory command: '*' stands for any run of characters, '?' for any one;
// letters match either case.  An empty pattern matches every name.
#pragma once

#include <string_view>

namespace tidelnk::sim {

bool MatchesPattern(std::string_view pattern, std::string_view name);

}  // namespace tidelnk::sim
