// What the tool asks of the system it runs on, apart from its files, signals,
// ports and password memory: the environment, terminals, the current folder,
// the standard streams and the rules of local file names.  posix/ and win32/
// each hold one implementation.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace tidelnk::cli {

inline constexpr int StandardInputStream = 0;
inline constexpr int StandardOutputStream = 1;
inline constexpr int StandardErrorStream = 2;

// Sets the environment variable `name` of this process (and of what the library reads).
void SetEnvironment(const char* name, const std::string& value);

// Whether the standard stream `stream` (0, 1 or 2) is a terminal (a console on Windows).
[[nodiscard]] bool IsTerminal(int stream);

// The device that the user typed, as the library is to open it: a path made absolute, so
// that it stays the same file when the current folder changes; a port name of the system
// (COM7, \\.\COM12 on Windows) as it was typed.
[[nodiscard]] std::string DeviceAsGiven(const std::string& given);
// Whether that device is there now, for a warning when it is not.
[[nodiscard]] bool DeviceIsPresent(const std::string& device);

// Local paths are 8-bit text as the user and the library give them (on Windows in the
// process's code page): these take them apart and join them by the system's rules.
// `path` made absolute, so that it names the same file when the current folder changes;
// `path` itself when that cannot be told.
[[nodiscard]] std::string AbsolutePath(const std::string& path);
// `name` in `folder`.
[[nodiscard]] std::string InFolder(const std::string& folder, const std::string& name);
// The last part of `path`: "notes.txt" of "letters/notes.txt".
[[nodiscard]] std::string FileNameOf(const std::string& path);
// Whether something has the path `path` (a link to nothing counts as nothing).
[[nodiscard]] bool PathExists(const std::string& path);

// Why the system cannot keep `name` as a file name, beyond what LocalNameProblem checks
// everywhere, or empty when it can.
[[nodiscard]] std::string SystemNameProblem(std::string_view name);

// While it lives the current folder is `folder`; the one before comes back after.  Throws
// CommandFailure (local file) when `folder` cannot become the current folder.
class CurrentFolder {
 public:
  explicit CurrentFolder(const std::string& folder);
  ~CurrentFolder();
  CurrentFolder(const CurrentFolder&) = delete;
  CurrentFolder& operator=(const CurrentFolder&) = delete;

 private:
  struct Previous;
  std::unique_ptr<Previous> previous_;
};

}  // namespace tidelnk::cli
