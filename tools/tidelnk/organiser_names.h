// The names of the organiser's files: the lines of a listing file that name a
// file, and the names on one of its drives as it lists them now.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "link_session.h"

namespace tidelnk::cli {

// The lines of the listing file `listing` that name a file, in its order.
[[nodiscard]] std::vector<std::string> ListedNames(const std::string& listing);

// The names on each drive, asked of the organiser once per drive: for the name a person
// may have meant.  A drive whose list does not arrive whole has none.
class DriveNames {
 public:
  explicit DriveNames(const LinkSession& link) : link_(link) {}
  [[nodiscard]] const std::vector<std::string>& Of(const std::string& drive);

 private:
  const LinkSession& link_;
  std::map<std::string, std::vector<std::string>> listed_;
};

}  // namespace tidelnk::cli
