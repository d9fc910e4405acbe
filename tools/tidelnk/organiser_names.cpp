/*
 * Reads the names on a drive from a listing that the organiser writes into a scratch file, and
 * remembers them per drive, so that a second question about a drive needs no exchange.
 */
#include "organiser_names.h"

#include <cstdint>

#include "formats/directory_answer.h"
#include "local_files.h"
#include "tidelnk/tidelnk.h"
#include "tidelnk/tidelnk_ext.h"

namespace tidelnk::cli {

std::vector<std::string> ListedNames(const std::string& listing) {
  std::vector<std::string> names;
  for (std::string& line : ListingLines({reinterpret_cast<const uint8_t*>(listing.data()), listing.size()})) {
    if (NamesAFile(line)) names.push_back(std::move(line));
  }
  return names;
}

const std::vector<std::string>& DriveNames::Of(const std::string& drive) {
  const auto known = listed_.find(drive);
  if (known != listed_.end()) return known->second;
  // The entry exists before the exchange, so a listing that fails or is incomplete leaves an empty
  // list, which later calls return without asking again.
  std::vector<std::string>& names = listed_[drive];
  const Scratch listing(Scratch::Kind::File, "tidelnk-names");
  // The list is no file's transfer: its progress names none.
  (void)IRSETPROGRESS(0, 0, nullptr);
  const int16_t result = link_.Talk([&] { return IRDIR(drive.c_str(), listing.path().c_str()); });
  link_.ExpectNotCancelled();
  if (result == 1 && IRLISTCOMPLETE() == 1) names = ListedNames(ReadLocalFile(listing.path()));
  return names;
}

}  // namespace tidelnk::cli
