// Fuzzes the remembered password's protected form, as it comes from a settings file that
// anyone may have edited: opening any text never fails badly, never yields a password the
// settings cannot hold, and what is sealed opens back unchanged.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/secret_store.h"
#include "settings/settings.h"
#include "require.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tidelnk;
  static const std::filesystem::path folder = [] {
    char name[] = "/tmp/tidelnk-pw-fuzz-XXXXXX";
    Require(::mkdtemp(name) != nullptr);
    const std::filesystem::path made(name);
    ::setenv("TIDELNK_CONFIG_DIR", (made / "config").c_str(), 1);
    ::setenv("TIDELNK_KEY_DIR", (made / "keys").c_str(), 1);
    Require(platform::SealSecret("key made", RememberedPasswordPurpose).has_value());
    std::filesystem::create_directories(made / "config");
    return made;
  }();
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  // Any text as the protected form: it opens or not, and does not crash.
  if (auto opened = platform::OpenSecret(input, RememberedPasswordPurpose)) {
    Require(platform::OpenSecret(*platform::SealSecret(*opened, RememberedPasswordPurpose), RememberedPasswordPurpose) ==
            opened);
  }

  // The same text as the "PW" value of a settings file: the remembered password opens to
  // at most 18 characters without a NUL, whatever the file says.
  {
    std::string line(input);
    for (char& c : line) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    std::ofstream(folder / "config" / "TIDELNK.INI", std::ios::trunc) << "[Organizer]\nPW=" << line << "\n";
    LoadSettings();
    const platform::SecretText remembered = OpenRememberedPassword();
    Require(remembered.view().size() <= static_cast<size_t>(RememberedPasswordCapacity));
  }

  // The text as a password: sealed, it opens back unchanged.
  const auto sealed = platform::SealSecret(input, RememberedPasswordPurpose);
  Require(sealed.has_value());
  Require(platform::OpenSecret(*sealed, RememberedPasswordPurpose) == std::string(input));
  Require(!platform::OpenSecret(*sealed, "another purpose").has_value());
  return 0;
}
