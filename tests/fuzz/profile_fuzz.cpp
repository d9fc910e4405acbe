// Fuzzes the profile functions with arbitrary settings files: reads never fail,
// a written value reads back, and writing the same value again changes nothing.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/profile.h"
#include "require.h"

namespace {

// Gives the bytes unchanged, or an empty string when the file cannot be opened.
std::string Contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tidelnk::platform;
  // Made once for the process; each input then overwrites the same file.
  static const std::filesystem::path file = [] {
    // An array and not a literal, because mkdtemp writes the folder's name into it.
    char folder[] = "/tmp/tidelnk-profile-fuzz-XXXXXX";
    Require(::mkdtemp(folder) != nullptr);
    return std::filesystem::path(folder) / "TIDELNK.INI";
  }();
  // The stream is a temporary, closed at the end of the statement, so the calls below see the
  // whole input.
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                 static_cast<std::streamsize>(size));

  (void)GetPrivateProfileInt("I/O", "ComPort", 1, file);
  (void)GetPrivateProfileString("Organizer", "PW", "", file);
  // A refused write leaves nothing to check.
  if (!WritePrivateProfileString("Organizer", "OrganizerModel", "-1", file)) return 0;
  // The default of 5 differs from the value written, so a failed lookup cannot pass.
  Require(GetPrivateProfileInt("Organizer", "OrganizerModel", 5, file) == -1);
  // Section and key must be found whatever their case.
  Require(GetPrivateProfileString("organizer", "organizermodel", "", file) == "-1");
  const std::string once = Contents(file);
  Require(WritePrivateProfileString("Organizer", "OrganizerModel", "-1", file));
  Require(Contents(file) == once);
  return 0;
}
