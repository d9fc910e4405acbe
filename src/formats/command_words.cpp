/*
 * Holds both command sets as tables filled by position, so their entries must keep the order of
 * Vocabulary's fields. SplitDrive copies nothing: its views point into the given text or at
 * DefaultDrive.
 */
#include "formats/command_words.h"

namespace tidelnk {
namespace {

constexpr Vocabulary Zr5000Commands{
    "FILE DIR 0200 ",
    "FILE RECEIVE 0200 ",
    "FILE SEND 0200 ",
    "ZRDA SEND",
    "ZRDA RECEIVE ",
    "ZRSYST ERROR",
    "ZRSYST RECEIVE STATUS S1:",
    "FILE RECEIVE 0200 S1:SYSTEM.INF",
    "ZRSYST SEND PASSWORD ",
};

constexpr Vocabulary IqZqCommands{
    "FILE DIR ",
    "FILE RECEIVE ",
    "FILE SEND ",
    "DATA SEND",
    "DATA RECEIVE ",
    "SYSTEM ERROR",
    "SYSTEM RECEIVE STATUS S1:",
    "FILE RECEIVE S1:SYSTEM.INF",
    "SYSTEM SEND PASSWORD ",
};

}  // namespace

const Vocabulary& Commands(CommandSet set) { return set == CommandSet::Zr5000 ? Zr5000Commands : IqZqCommands; }

DriveAndName SplitDrive(std::string_view given) {
  // The size test makes index 2 readable; "S1:" alone gives an empty name.
  if (given.size() >= 3 && given[0] == 'S' && given[2] == ':') return {given.substr(0, 3), given.substr(3)};
  return {DefaultDrive, given};
}

}  // namespace tidelnk
