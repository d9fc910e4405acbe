// Private profile (INI) files with the semantics of the Windows profile
// functions: sections and keys match without regard to case, the integer
// rule of GetPrivateProfileInt, and every other section, key, comment and
// blank line of the file kept as it was.  Writes replace the file atomically
// (temporary file, fsync, rename), so a crash or a full disk never leaves a
// half-written or empty file behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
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

// Why `file` cannot be read: 0 when it can, and when it does not exist (a missing file
// reads as an empty one); otherwise the system's error number (EACCES), EISDIR for a
// folder, EINVAL for something other than a regular file, EFBIG for a file too large to be
// a profile (which the functions above read as empty).
int ProfileReadError(const std::filesystem::path& file);

// Sets section/key to `value`, creating the file (and its folder), the section and the
// key as needed.  A file that holds that value already, so that the whole text would stay
// as it is, is not written at all (true).  False when the file could not be written; the
// old file then stands.
// Also false, with the file untouched, for a name or value the file cannot hold: an empty
// section or key, a line break or NUL anywhere, "]" in a section, "=" in a key, or a key
// that would read as a comment or section line.  With `error`, a failure's reason goes
// there (0 on success): the system's error number of the step that failed, as
// ProfileReadError gives it for a file that cannot be read, EINVAL for a name or value
// the file cannot hold.
[[nodiscard]] bool WritePrivateProfileString(std::string_view section, std::string_view key,
                                             std::string_view value, const std::filesystem::path& file,
                                             int* error = nullptr);

// The steps of a profile write, for the test-only fault seam below.
enum class ProfileWriteStep { CreateFolder, CreateTemporary, Write, Sync, Close, Rename };

// Test-only fault seam: makes every following profile write fail at `step` (nullopt: no
// fault), as a full disk or a vanished folder would.
void FailProfileWritesAt(std::optional<ProfileWriteStep> step);

}  // namespace tidelnk::platform
