#include "tool.h"

#include <cstdio>

namespace tidelnk::cli {

void Tool::Say(const std::string& text) const {
  if (!options.quiet) std::fprintf(stderr, "%s\n", text.c_str());
}

void Tool::Detail(const std::string& text) const {
  if (options.verbose) std::fprintf(stderr, "tidelnk: %s\n", text.c_str());
}

void Tool::Warn(const std::string& text) const { std::fprintf(stderr, "tidelnk: warning: %s\n", text.c_str()); }

}  // namespace tidelnk::cli
