/*
 * Maps the model setting, looked up afresh on each call, to a command set.
 */
#include "commands/vocabulary.h"

#include "settings/settings.h"

namespace tidelnk {

std::optional<CommandSet> NamedCommandSet() {
  switch (Settings.OrganizerModel) {
    case 1: return CommandSet::Zr5000;
    case 0: return CommandSet::IqZq;
    default: return std::nullopt;
  }
}

// Model 5 names no set and so gets IqZq.
CommandSet CommandSetInForce() { return NamedCommandSet().value_or(CommandSet::IqZq); }

}  // namespace tidelnk
