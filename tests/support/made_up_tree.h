// A made-up /dev and /sys for tests of what is found there: files holding a
// line of text, and symbolic links, each made with the folders above it.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace tidelnk::test {

inline void WriteLine(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << text << "\n";
}

inline void MakeLink(const std::filesystem::path& at, const std::filesystem::path& target) {
  std::filesystem::create_directories(at.parent_path());
  std::filesystem::create_symlink(target, at);
}

}  // namespace tidelnk::test
