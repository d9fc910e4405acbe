// The rule that picks the organiser's command set from the model setting; the
// vocabulary itself is in command_words.h.
#pragma once

#include <optional>

#include "formats/command_words.h"

namespace tidelnk {

// The set that OrganizerModel names: 1 the ZR-5000's, 0 the IQ/ZQ's, nullopt for any other
// value (the settings file's default 5 among them).
std::optional<CommandSet> NamedCommandSet();
// The named set, every other value taking the IQ/ZQ wording.
CommandSet CommandSetInForce();

}  // namespace tidelnk
