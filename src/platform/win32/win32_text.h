// Text and error numbers between the library and Windows: 8-bit text of the process's code
// page (as a Windows "A" function takes it) to the wide text of the "W" functions and
// back, and a system error as the errno number that the library reports.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tidelnk::platform {

// `text` in the process's code page (CP_ACP) as wide text.
std::wstring WideFromCodePage(std::string_view text);
// `text` in the process's code page; nullopt when a character has no byte there.
std::optional<std::string> CodePageFromWide(std::wstring_view text);

// The errno number of a Windows error code (GetLastError): EACCES, ENOENT, EBUSY, ENOSPC,
// EEXIST, EIO ...; EIO for one without a closer match.
int ErrnoOf(unsigned long error);

}  // namespace tidelnk::platform
