// The profile functions' read of a whole file, by system (profile_file.cpp,
// win32/profile_file_win32.cpp); the INI semantics and the atomic write are shared.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace tidelnk::platform {

// A settings file is a few hundred bytes; anything beyond this is not one of ours and is
// neither read (defaults apply) nor rewritten.
inline constexpr int64_t MaxProfileSize = 16 * 1024 * 1024;

enum class ProfileRead { Ok, Missing, Failed };

// Reads the whole of `file` into `contents`, and its permissions into `mode` (which a rewrite
// keeps).  A failure gives the reason in `error`: the system's error number (errno), EISDIR
// for a folder, EINVAL for what is no regular file, EFBIG for a file too large to be a
// profile, EAGAIN for one that grew while it was read.  A missing file is no failure.
ProfileRead ReadProfileFile(const std::filesystem::path& file, std::string& contents, mode_t& mode, int& error);

}  // namespace tidelnk::platform
