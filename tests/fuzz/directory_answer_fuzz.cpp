// Fuzzes the walk through a directory answer: it ends, takes no more than the
// answer holds, cuts every name to 50 characters, and the listing file it
// makes gives the same names back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/directory_answer.h"
#include "require.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tidelnk;
  const std::vector<uint8_t> answer(data, data + size);  // exactly sized, so every overread is caught
  const std::vector<std::string> names = DirectoryNames(answer);
  Require(names.size() <= size);
  Require(size == 0 || !names.empty());
  size_t taken = 0;
  bool round_trip = true;
  std::string listing;
  for (const auto& name : names) {
    Require(name.size() <= ListedNameLength && name.find('\0') == std::string::npos);
    taken += name.size();
    round_trip = round_trip && name.find("\r\n") == std::string::npos;
    listing += name + "\r\n";
  }
  Require(taken <= size);
  if (round_trip) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(listing.data());
    Require(ListingLines(std::vector<uint8_t>(bytes, bytes + listing.size())) == names);
  }
  return 0;
}
