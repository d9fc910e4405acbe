// Whole-file reads and crash-safe writes for the files the platform keeps (the
// settings file and the secret store's key), and the private folders they live
// in.  Only the platform layer uses them.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>

namespace tidelnk::platform {

// Creates `dir` and any missing parent, each new folder with mode 0700.  True when
// `dir` is a folder afterwards (also when it already was one); otherwise false with errno
// set (ENOTDIR when something other than a folder has its name).
[[nodiscard]] bool MakePrivateFolders(const std::filesystem::path& dir);

// Writes all `size` bytes to `fd`, retrying short writes and EINTR.  False on an
// error, with errno set.
[[nodiscard]] bool WriteAll(int fd, const void* data, size_t size);

// Reads from `fd` until `size` bytes have come or the file ends, retrying short reads
// and EINTR.  The bytes read, or -1 on an error (errno set).
[[nodiscard]] ptrdiff_t ReadAll(int fd, void* data, size_t size);

// Reads the rest of `fd` into the `capacity` bytes at `data`.  The bytes read, or
// nullopt on an error or when more than `capacity` bytes remain: a file too long for
// its buffer is refused as a whole, never cut short.
[[nodiscard]] std::optional<size_t> ReadToEnd(int fd, void* data, size_t capacity);

// How WriteFileDurably puts the finished file under its name.
enum class Placement {
  Replace,     // renamed over whatever has the name now
  CreateOnly,  // linked under the name, failing with EEXIST when the name is taken
};

// The steps of WriteFileDurably, as the test-only fault seam below sees them.
enum class DurableWriteStep { CreateTemporary, Write, Sync, Close, PutInPlace };

// Test-only fault seam: asked at each step (Close: just after the close); true makes the
// step fail, with the errno the hook has set.
using DurableWriteFault = bool (*)(DurableWriteStep step);

// Writes `size` bytes into a new temporary file (mode `mode`) beside `file`, flushes it
// to the device, closes it, puts it in place as `placement` says and flushes the folder,
// so that a reader or a crash finds the old file or the new one, never part of one.  The
// folder must exist.  False (errno set) when a step failed; `file` is then as it was and
// no temporary file is left.  A failed flush of the folder is no failure: the new file is
// in place by then, and a crash before the flush leaves the old one whole.
[[nodiscard]] bool WriteFileDurably(const std::filesystem::path& file, const void* data, size_t size, mode_t mode,
                                    Placement placement, DurableWriteFault fault = nullptr);

// Flushes a folder's entries (a rename or link made in it) to the device.  False
// when that failed; file systems that cannot sync a folder count as success.
bool SyncFolder(const std::filesystem::path& dir);

}  // namespace tidelnk::platform
