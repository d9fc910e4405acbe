// What the organiser's system file (S1:SYSTEM.INF) says, as `tidelnk info`
// shows it: its lines, and those of the form NAME=VALUE or NAME: VALUE (the
// model, the version) as fields.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tidelnk::cli {

struct SystemFileLine {
  std::string text;  // the line without its line end
  // A field: the name in lower case and the value, each without the blanks around it.
  struct Field {
    std::string name;
    std::string value;
  };
  std::optional<Field> field;
};

// The lines of `content`, cut at CR LF, CR or LF; empty lines are left out.
[[nodiscard]] std::vector<SystemFileLine> ReadSystemFile(std::string_view content);

}  // namespace tidelnk::cli
