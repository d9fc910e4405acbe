/*
 * Widens the organiser's 8-bit text to UTF-8 for JSON and writes finished documents as text.
 */
#include "json_text.h"

namespace tidelnk::cli {

nlohmann::json OrganiserText(std::string_view bytes) {
  std::string utf8;
  utf8.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      utf8 += c;
    } else {
      // For E9h the two bytes are C3h and A9h, which is U+00E9.
      utf8 += static_cast<char>(0xC0 | (byte >> 6));
      utf8 += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return utf8;
}

std::string JsonDocument(const nlohmann::json& document) {
  return document.dump(2, ' ', true, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace tidelnk::cli
