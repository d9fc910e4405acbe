#include "platform/profile.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/durable_io.h"
#include "platform/profile_file.h"

namespace tidelnk::platform {
namespace {

// The step that FailProfileWritesAt makes fail (-1: none); a test-only seam.
std::atomic<int> g_failing_step{-1};

bool Fails(ProfileWriteStep step, int error) {
  if (g_failing_step.load(std::memory_order_relaxed) != static_cast<int>(step)) return false;
  errno = error;
  return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// One line of the file as it stands: its text and its own line end ("\r\n", "\n",
// or nothing on a last line without one), so unchanged lines go back byte for byte.
struct Line {
  std::string text;
  std::string end;
};

enum class LineKind { Other, Section, Key };

struct Parsed {
  LineKind kind = LineKind::Other;
  std::string_view name;   // section or key name, blanks trimmed
  std::string_view value;  // key lines: the value, blanks trimmed
  size_t value_start = 0;  // key lines: offset in the text where the value's blanks end
};

Parsed ParseLine(const std::string& text) {
  Parsed parsed;
  std::string_view rest = text;
  while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
  if (rest.empty() || rest.front() == ';') return parsed;  // blank line or comment
  if (rest.front() == '[') {
    rest.remove_prefix(1);
    const size_t close = rest.find(']');
    parsed.kind = LineKind::Section;
    parsed.name = Trim(close == std::string_view::npos ? rest : rest.substr(0, close));
    return parsed;
  }
  const size_t equals = text.find('=');
  if (equals == std::string::npos) return parsed;
  parsed.kind = LineKind::Key;
  parsed.name = Trim(std::string_view(text).substr(0, equals));
  size_t start = equals + 1;
  while (start < text.size() && IsBlank(text[start])) ++start;
  parsed.value_start = start;
  parsed.value = Trim(std::string_view(text).substr(start));
  return parsed;
}

struct Profile {
  std::vector<Line> lines;
  std::string eol = "\n";  // the line end of the file's first line; LF for a new file
};

Profile Split(const std::string& contents) {
  Profile profile;
  bool eol_known = false;
  size_t pos = 0;
  while (pos < contents.size()) {
    const size_t newline = contents.find('\n', pos);
    Line line;
    if (newline == std::string::npos) {
      line.text = contents.substr(pos);
      pos = contents.size();
    } else {
      size_t text_end = newline;
      if (text_end > pos && contents[text_end - 1] == '\r') --text_end;
      line.text = contents.substr(pos, text_end - pos);
      line.end = contents.substr(text_end, newline + 1 - text_end);
      pos = newline + 1;
      if (!eol_known) {
        profile.eol = line.end;
        eol_known = true;
      }
    }
    profile.lines.push_back(std::move(line));
  }
  return profile;
}

std::string Join(const Profile& profile) {
  std::string contents;
  for (const auto& line : profile.lines) {
    contents += line.text;
    contents += line.end;
  }
  return contents;
}

// Where a key is, or would go, in the file.
struct Place {
  std::optional<size_t> section;   // line of the first matching section header
  std::optional<size_t> key;       // line of the first matching key within it
  size_t last_in_section = 0;      // last key line of that section, else its header
};

Place Find(const Profile& profile, std::string_view section, std::string_view key) {
  Place place;
  for (size_t i = 0; i < profile.lines.size(); ++i) {
    const Parsed parsed = ParseLine(profile.lines[i].text);
    if (!place.section) {
      if (parsed.kind == LineKind::Section && SameName(parsed.name, section)) {
        place.section = i;
        place.last_in_section = i;
      }
      continue;
    }
    if (parsed.kind == LineKind::Section) break;  // the first matching section has ended
    if (parsed.kind != LineKind::Key) continue;
    place.last_in_section = i;
    if (!place.key && SameName(parsed.name, key)) place.key = i;
  }
  return place;
}

// The fault seam of FailProfileWritesAt, as the durable write asks it.
bool FailsAt(DurableWriteStep step) {
  switch (step) {
    case DurableWriteStep::CreateTemporary: return Fails(ProfileWriteStep::CreateTemporary, EACCES);
    case DurableWriteStep::Write: return Fails(ProfileWriteStep::Write, ENOSPC);
    case DurableWriteStep::Sync: return Fails(ProfileWriteStep::Sync, EIO);
    case DurableWriteStep::Close: return Fails(ProfileWriteStep::Close, EIO);
    case DurableWriteStep::PutInPlace: return Fails(ProfileWriteStep::Rename, EXDEV);
  }
  return false;
}

// Replaces `file` with `contents` (a new file beside it, flushed, renamed over it), so a
// reader sees the old file or the new one, never a mixture.  On any failure `file` is
// untouched and no temporary file is left, and `error` says why.
bool ReplaceAtomically(const std::filesystem::path& file, const std::string& contents, mode_t mode, int& error) {
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
  errno = 0;
  const bool written = !Fails(ProfileWriteStep::CreateFolder, EACCES) && MakePrivateFolders(folder) &&
                       WriteFileDurably(file, contents.data(), contents.size(), mode, Placement::Replace, FailsAt);
  error = written ? 0 : (errno != 0 ? errno : EIO);
  return written;
}

bool HasLineBreakOrNul(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) != text.npos; }

bool ValidNames(std::string_view section, std::string_view key, std::string_view value) {
  if (section.empty() || key.empty()) return false;
  if (HasLineBreakOrNul(section) || HasLineBreakOrNul(key) || HasLineBreakOrNul(value)) return false;
  if (section.find(']') != section.npos || key.find('=') != key.npos) return false;
  return key.front() != ';' && key.front() != '[';
}

std::optional<std::string> LookUp(std::string_view section, std::string_view key,
                                  const std::filesystem::path& file) {
  std::string contents;
  mode_t mode = 0;
  int error = 0;
  if (ReadProfileFile(file, contents, mode, error) != ProfileRead::Ok) return std::nullopt;
  const Profile profile = Split(contents);
  const Place place = Find(profile, Trim(section), Trim(key));
  if (!place.key) return std::nullopt;
  return std::string(ParseLine(profile.lines[*place.key].text).value);
}

// Sets section/key to `value` as WritePrivateProfileString does; `failure` gets the reason
// when it cannot.
bool SetKey(std::string_view section, std::string_view key, std::string_view value,
            const std::filesystem::path& file, int& failure) {
  section = Trim(section);
  key = Trim(key);
  if (!ValidNames(section, key, value)) {
    failure = EINVAL;
    return false;
  }
  try {
    // Follow a symbolic link, so the rename replaces the file it points to rather
    // than the link itself.
    std::filesystem::path target = file;
    std::error_code ec;
    if (std::filesystem::is_symlink(file, ec)) {
      target = std::filesystem::weakly_canonical(file, ec);
      if (ec) {
        failure = ec.value();
        return false;
      }
    }

    std::string contents;
    mode_t mode = 0600;
    const ProfileRead read = ReadProfileFile(target, contents, mode, failure);
    switch (read) {
      case ProfileRead::Ok:
      case ProfileRead::Missing:
        break;
      case ProfileRead::Failed:
        return false;  // never replace a file that could not be read in full
    }

    Profile profile = Split(contents);
    const Place place = Find(profile, section, key);
    const std::string new_key_line = std::string(key) + "=" + std::string(value);
    if (place.key) {
      // Keep the key's spelling and the blanks around "=" as they were.
      Line& line = profile.lines[*place.key];
      line.text = line.text.substr(0, ParseLine(line.text).value_start) + std::string(value);
    } else if (place.section) {
      Line& before = profile.lines[place.last_in_section];
      if (before.end.empty()) before.end = profile.eol;
      profile.lines.insert(profile.lines.begin() + static_cast<std::ptrdiff_t>(place.last_in_section) + 1,
                           Line{new_key_line, profile.eol});
    } else {
      if (!profile.lines.empty()) {
        Line& last = profile.lines.back();
        if (last.end.empty()) last.end = profile.eol;
        if (!Trim(last.text).empty()) profile.lines.push_back(Line{"", profile.eol});
      }
      profile.lines.push_back(Line{"[" + std::string(section) + "]", profile.eol});
      profile.lines.push_back(Line{new_key_line, profile.eol});
    }
    // A file that holds already what it would hold is left as it is: a read-only file that
    // needs no change is no failure.
    const std::string joined = Join(profile);
    if (read == ProfileRead::Ok && joined == contents) return true;
    return ReplaceAtomically(target, joined, mode, failure);
  } catch (...) {
    failure = ENOMEM;
    return false;
  }
}

}  // namespace

int32_t GetPrivateProfileInt(std::string_view section, std::string_view key, int32_t default_value,
                             const std::filesystem::path& file) {
  std::optional<std::string> text;
  try {
    text = LookUp(section, key, file);
  } catch (...) {
    return default_value;
  }
  if (!text) return default_value;
  std::string_view digits = Trim(*text);
  const bool negative = !digits.empty() && digits.front() == '-';
  if (negative) digits.remove_prefix(1);
  // Unsigned arithmetic wraps instead of overflowing: a value too long for 32 bits gives
  // its low 32 bits, a defined result for a hand-edited file.
  uint32_t number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') break;
    number = number * 10u + static_cast<uint32_t>(c - '0');
  }
  if (negative) number = 0u - number;
  return static_cast<int32_t>(number);
}

std::string GetPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view default_value, const std::filesystem::path& file) {
  try {
    std::optional<std::string> text = LookUp(section, key, file);
    if (text) return std::move(*text);
  } catch (...) {
    // Out of memory while reading: fall through to the default.
  }
  try {
    return std::string(default_value);
  } catch (...) {
    return std::string();
  }
}

int ProfileReadError(const std::filesystem::path& file) {
  std::string contents;
  mode_t mode = 0;
  int error = 0;
  try {
    (void)ReadProfileFile(file, contents, mode, error);
  } catch (...) {
    return ENOMEM;
  }
  return error;
}

bool WritePrivateProfileString(std::string_view section, std::string_view key, std::string_view value,
                               const std::filesystem::path& file, int* error) {
  int failure = 0;
  const bool written = SetKey(section, key, value, file, failure);
  if (error != nullptr) *error = written ? 0 : failure;
  return written;
}

void FailProfileWritesAt(std::optional<ProfileWriteStep> step) {
  g_failing_step.store(step ? static_cast<int>(*step) : -1, std::memory_order_relaxed);
}

}  // namespace tidelnk::platform
