// The names from the organiser or a backup file that Windows cannot keep as file names.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "outside_text.h"

namespace tidelnk::cli {
namespace {

TEST(WindowsNames, DeviceNamesAndWhatWindowsCannotKeepAreRefusedWithTheirReason) {
  // The name, and a part of the sentence that says why (empty: Windows keeps the name).
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"MEMO.TXT", ""},
      {"CONTACTS.TXT", ""},          // begins like CON, is no device
      {"COM.BOX", ""},               // COM without a number
      {"COMX", ""},
      {"LPT10", ""},                 // two digits: a file
      {"NUL", "name of a device"},
      {"nul.txt", "name of a device"},  // any case, any extension
      {"CON", "name of a device"},
      {"AUX .DAT", "name of a device"},  // blanks before the extension
      {"COM1", "name of a device"},
      {"lpt9.prn", "name of a device"},
      {"CONOUT$", "name of a device"},
      {"NOTE.", "ends in a dot or a blank"},
      {"NOTE ", "ends in a dot or a blank"},
      {"A:B.TXT", "holds a \":\""},
      {"WHAT?.TXT", "holds a \"?\""},
      {"A\\B", "holds a \"\\\""},
      {"<PLAN>", "holds a \"<\""},
      {"PIPE|S", "holds a \"|\""},
      {"STAR*", "holds a \"*\""},
      {"SAY\"HI\"", "holds a \"\"\""},
  };
  for (const auto& [name, why] : cases) {
    const std::string problem = WindowsNameProblem(name);
    if (why.empty()) {
      EXPECT_EQ(problem, "") << name;
    } else {
      EXPECT_NE(problem.find(why), std::string::npos) << name << ": " << problem;
    }
  }
}

}  // namespace
}  // namespace tidelnk::cli
