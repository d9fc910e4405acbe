// Fuzzes the file image header: it reads no byte outside what it is given, and
// a header it reads, written out again, reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "commands/image_header.h"
#include "require.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tidelnk;
  const std::vector<uint8_t> head(data, data + size);  // exactly sized, so every overread is caught
  const auto header = ParseImageHeader(head);
  if (!header) return 0;
  const size_t n = header->name.size();
  Require(n >= 1 && n <= MaxImageNameLength && header->header_length == n + 7 && header->header_length <= size);
  for (char c : header->name) Require(c != ' ' && c != '\0');
  Require(header->length < (1u << 24));

  char digits[7];
  std::snprintf(digits, sizeof digits, "%02X%02X%02X", header->length & 0xFF, (header->length >> 8) & 0xFF,
                header->length >> 16);
  std::vector<uint8_t> written(header->name.begin(), header->name.end());
  written.push_back(' ');
  written.insert(written.end(), digits, digits + 6);
  const auto again = ParseImageHeader(written);
  Require(again && again->name == header->name && again->length == header->length);
  return 0;
}
