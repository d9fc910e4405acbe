// Small helpers for the files that must survive a crash intact: the settings
// file and the secret store's key.  Only the platform layer uses them.
#pragma once

#include <cstddef>
#include <filesystem>

namespace tidelnk::platform {

// Creates `dir` and any missing parent, each new folder with mode 0700.  True when
// `dir` is a folder afterwards (also when it already was one).
[[nodiscard]] bool MakePrivateFolders(const std::filesystem::path& dir);

// Writes all `size` bytes to `fd`, retrying short writes and EINTR.  False on an
// error, with errno set.
[[nodiscard]] bool WriteAll(int fd, const void* data, size_t size);

// Flushes a folder's entries (a rename or link made in it) to the device.  False
// when that failed; file systems that cannot sync a folder count as success.
bool SyncFolder(const std::filesystem::path& dir);

}  // namespace tidelnk::platform
