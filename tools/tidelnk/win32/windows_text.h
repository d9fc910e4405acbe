// Text between the tool and Windows: local paths are 8-bit text in the process's code page,
// as for any Windows A function, and become UTF-16 where the tool calls a W function.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace tidelnk::cli {

[[nodiscard]] std::wstring WideOf(std::string_view text);
[[nodiscard]] std::string CodePageOf(std::wstring_view text);
// The system's sentence for `error` (GetLastError's), without its last full stop.
[[nodiscard]] std::string ReasonOf(DWORD error);
// The full path of `path`, or `path` itself when it cannot be told.
[[nodiscard]] std::wstring FullPathOf(const std::wstring& path);

}  // namespace tidelnk::cli
