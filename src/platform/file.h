// Ordinary files through one small RAII type, in place of the _lopen family.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace tidelnk::platform {

class File {
 public:
  enum class Mode { Read, CreateTruncate };

  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Opens for reading, or creates (an existing file is emptied) for writing; never
  // blocks.  Read opens only a regular file (no folder, device or FIFO); CreateTruncate
  // takes a device such as /dev/null as well, and a FIFO only while it has a reader.
  // Nothing for a folder or a failed open.
  static std::optional<File> Open(const std::filesystem::path& path, Mode mode);
#if defined(_WIN32)
  // A local path given as 8-bit text (a caller's): in the process's code page on Windows,
  // as a Windows "A" function takes it.
  static std::optional<File> Open(const char* path, Mode mode);
#endif

  bool IsOpen() const { return fd_ >= 0; }
  // Bytes read (short only at the end of the file), or -1 on an I/O error.
  [[nodiscard]] long Read(void* buffer, size_t count);
  // True only when every byte was written (retrying short writes).
  [[nodiscard]] bool Write(const void* buffer, size_t count);
  // Size in bytes, or -1 on an error.
  [[nodiscard]] int64_t Size() const;
  [[nodiscard]] bool Seek(int64_t offset);
  [[nodiscard]] int64_t Position() const;
  // Cuts the file back to `length` bytes and moves to its end.
  [[nodiscard]] bool Truncate(int64_t length);
  // Flushes to the device and closes; false when that failed (e.g. a full disk).  A
  // scratch file (MarkScratchFile) is closed without the flush: it is removed after use,
  // and its write errors have shown in Write already.
  [[nodiscard]] bool Close();

 private:
  File(int fd, bool durable) : fd_(fd), durable_(durable) {}
  int fd_ = -1;
  bool durable_ = true;
};

// The file at `path` (as it is now) is a scratch file, until UnmarkScratchFile: Files opened
// on it are not flushed to the device at their close.
void MarkScratchFile(const std::filesystem::path& path);
void UnmarkScratchFile(const std::filesystem::path& path);

}  // namespace tidelnk::platform
