// Lists as JSON for programs (dir, backup-list, ports --json).  Names from the
// organiser are 8-bit text of no known character set: each byte stands for
// the character of its value, so 80h to FFh become U+0080 to U+00FF and the
// bytes come back by encoding the text as ISO 8859-1.  Text of this computer
// (device paths, adaptor names) is taken as UTF-8.  The document is ASCII
// alone: every other character is written as \uXXXX.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tidelnk::cli {

// A name or text from the organiser (or from a backup file), byte for character.
[[nodiscard]] nlohmann::json OrganiserText(std::string_view bytes);

// `document` as standard output gets it: indented by two blanks, with a line end behind.
// A byte of this computer's text that is no part of UTF-8 becomes U+FFFD.
[[nodiscard]] std::string JsonDocument(const nlohmann::json& document);

}  // namespace tidelnk::cli
