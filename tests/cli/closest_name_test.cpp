// The subcommand a mistyped word meant.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "closest_name.h"

namespace tidelnk::cli {
namespace {

const std::vector<std::string> Names = {"dir",    "fetch",   "send",        "backup", "restore", "backup-list",
                                        "backup-extract", "verify", "wait", "get", "error", "receive"};

TEST(ClosestName, NamesTheSubcommandATypoMeant) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"bakup", "backup"},           // a letter left out
      {"backupp", "backup"},         // one too many
      {"fecth", "fetch"},            // two swapped
      {"RESTORE", "restore"},        // case
      {"dri", "dir"},                // a short word, one swap
      {"backup-lst", "backup-list"},  // in a longer name
      {"extract", "backup-extract"},  // a part of a name
      {"wiat", "wait"},               // two swapped in a short name
      {"xyz", std::nullopt},          // nothing close
      {"ls", std::nullopt},           // too short to be a part, too far to be a typo
      {"", std::nullopt},
  };
  for (const auto& [word, expected] : cases) EXPECT_EQ(ClosestName(word, Names), expected) << word;
}

}  // namespace
}  // namespace tidelnk::cli
