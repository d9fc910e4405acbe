// The organiser's command vocabulary, in the two command sets, and the rule
// that picks a set from the model setting.
#pragma once

#include <optional>

namespace tidelnk {

enum class CommandSet {
  Zr5000,  // model 1
  IqZq,    // model 0
};

// The commands the library builds itself, spelled exactly: a trailing blank is part of the
// command, and the argument goes directly behind it.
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

// The set that OrganizerModel names: 1 the ZR-5000's, 0 the IQ/ZQ's, nullopt for any other
// value (the settings file's default 5 among them).
std::optional<CommandSet> NamedCommandSet();
// The named set, every other value taking the IQ/ZQ wording.
CommandSet CommandSetInForce();

// Organiser file names carry a drive prefix; this one is the default.
inline constexpr const char* DefaultDrive = "S1:";

}  // namespace tidelnk
