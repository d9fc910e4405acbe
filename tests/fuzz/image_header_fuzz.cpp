// Fuzzes the file image header: it reads no byte outside what it is given, a
// header it reads, written out again by ImageHeaderText, reads back the same, and
// a head that holds none says why (a header cut short only when bytes are missing).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/image_header.h"
#include "require.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tidelnk;
  const std::vector<uint8_t> head(data, data + size);  // exactly sized, so every overread is caught
  const HeaderScan scan = ScanImageHeader(head);
  const auto& header = scan.header;
  Require(header.has_value() == (scan.fault == HeaderFault::None));
  if (scan.fault == HeaderFault::Cut) Require(size < MaxImageHeaderLength);
  if (!header) return 0;
  const size_t n = header->name.size();
  Require(n >= 1 && n <= MaxImageNameLength && header->header_length == n + 7 && header->header_length <= size);
  for (char c : header->name) Require(c != ' ' && c != '\0');
  Require(header->length < (1u << 24));

  const std::string text = ImageHeaderText(header->name, header->length);
  const std::vector<uint8_t> written(text.begin(), text.end());
  const auto again = ParseImageHeader(written);
  Require(again && again->name == header->name && again->length == header->length);
  Require(IsImageName(header->name));
  return 0;
}
