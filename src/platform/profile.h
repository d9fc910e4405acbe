// Private profile (INI) files with the semantics of the Windows profile
// functions: sections and keys match without regard to case, the integer
// rule of GetPrivateProfileInt, and every other section, key, comment and
// blank line of the file kept as it was.  Writes replace the file atomically
// (temporary file, fsync, rename), so a crash or a full disk never leaves a
// half-written or empty file behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tidelnk::platform {

// The integer under section/key: a missing key (or file) gives `default_value`;
// a present key gives the number its value spells in decimal after leading blanks,
// with an optional "-" (digits up to the first non-digit; none at all gives 0).
int32_t GetPrivateProfileInt(std::string_view section, std::string_view key, int32_t default_value,
                             const std::filesystem::path& file);

// The text under section/key with surrounding blanks removed, or `default_value`.
std::string GetPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view default_value, const std::filesystem::path& file);

// Sets section/key to `value`, creating the file (and its folder), the section and the
// key as needed.  False when the file could not be written; the old file then stands.
[[nodiscard]] bool WritePrivateProfileString(std::string_view section, std::string_view key,
                                             std::string_view value, const std::filesystem::path& file);

}  // namespace tidelnk::platform
