// The organiser's status answer: a character other than NUL, a hexadecimal
// digit (either case) whose bit 0 is set while the organiser is locked, CR.
#pragma once

#include <string_view>

namespace tidelnk {

// True only for a well-formed answer that says locked; an answer that cannot be read
// (short, no CR, no digit) counts as not locked.
bool StatusSaysLocked(std::string_view answer);

}  // namespace tidelnk
