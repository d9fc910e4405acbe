// Fresh temporary folders, environment overrides and whole-file reads and writes
// for tests: settings folders, key stores, device names, the sim's root.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>

namespace tidelnk::test {

// A new empty folder in `base` (the system's temporary folder unless given), named `prefix`
// and random characters: never a folder that an earlier run, even another user's, left.
inline std::filesystem::path MakeTempFolder(const std::string& prefix,
                                            const std::filesystem::path& base = std::filesystem::temp_directory_path()) {
#if defined(_WIN32)
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto candidate = base / (prefix + std::to_string(random() & 0xFFFFFF));
    if (std::filesystem::create_directory(candidate)) return candidate;
  }
  throw std::runtime_error("no temporary folder");
#else
  std::string pattern = (base / (prefix + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed: " + pattern);
  return pattern;
#endif
}

// The running test's name for a folder's: a table's case "Name/Case" as "Name-Case".
inline std::string TestNameForFolder() {
  std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::replace(name.begin(), name.end(), '/', '-');
  return name;
}

// A new empty folder (MakeTempFolder), removed with everything in it when the object goes.
class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix = "tidelnk-test-") : path_(MakeTempFolder(prefix)) {}
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets an environment variable, or unsets it for nullopt.
inline void SetEnv(const char* name, const std::optional<std::string>& value) {
#if defined(_WIN32)
  ::_putenv_s(name, value ? value->c_str() : "");
#else
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
#endif
}

// The variable that names the folder of scratch files: TMPDIR, or TMP for Windows's
// GetTempPath.
#if defined(_WIN32)
inline constexpr const char* ScratchFolderVariable = "TMP";
#else
inline constexpr const char* ScratchFolderVariable = "TMPDIR";
#endif

// Sets an environment variable (or unsets it, for nullopt) and restores it at the end.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    SetEnv(name, value);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() { SetEnv(name_, old_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::filesystem::path& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
  ASSERT_TRUE(out.good()) << path;
}

}  // namespace tidelnk::test
