// The organiser's command vocabulary in its two command sets, spelled exactly,
// and the drive prefix that its file names carry.  Pure text: which set is in
// force is the settings' business (vocabulary.h).
#pragma once

#include <string_view>

namespace tidelnk {

enum class CommandSet {
  Zr5000,  // model 1
  IqZq,    // model 0
};

// The commands the library builds itself: a trailing blank is part of the command, and the
// argument goes directly behind it.
struct Vocabulary {
  const char* FileDir;      // + the caller's pattern
  const char* FileReceive;  // + a drive and a name from the listing
  const char* FileSend;     // + a drive and the name from the image header
  const char* DataSend;     // nothing appended
  const char* DataReceive;  // + the given name
  const char* SystemError;  // nothing appended
  const char* Status;       // nothing appended
  const char* SystemFile;   // nothing appended
  const char* Password;     // + the password
};

const Vocabulary& Commands(CommandSet set);

// Organiser file names carry a drive prefix of "S", a drive character and ":"; this one
// is the default.
inline constexpr const char* DefaultDrive = "S1:";

struct DriveAndName {
  std::string_view drive;  // DefaultDrive when the given name has no drive of its own
  std::string_view name;   // the rest of the given name
};

// "S2:MEMO.TXT" gives "S2:" and "MEMO.TXT"; "MEMO.TXT" gives "S1:" and "MEMO.TXT".  A name
// has a drive of its own when it begins with "S" and its third character is ":".
DriveAndName SplitDrive(std::string_view given);

}  // namespace tidelnk
