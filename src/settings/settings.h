// The three settings kept in TIDELNK.INI: port number, organiser model and the
// remembered password.  The password is held sealed, in memory as in the file:
// it is opened only for the unlock that sends it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "platform/secret_text.h"

namespace tidelnk {

inline constexpr int RememberedPasswordCapacity = 18;
inline constexpr int MaxComPortNumber = 9;

// What the remembered password is sealed for in the file's "PW" value; a value sealed
// for anything else does not open as a password.
inline constexpr const char* RememberedPasswordPurpose = "tidelnk TIDELNK.INI Organizer/PW";

struct SettingsInMemory {
  uint16_t ComPort = 0;         // 1..4 select COM1..COM4 (Windows: 1..255); any other value opens COM1
  int16_t OrganizerModel = 0;   // 1 ZR-5000, 0 IQ/ZQ
  // The remembered password in its sealed form, the file's "PW" value; empty when none.
  std::string SealedPassword;
  // A password to be remembered could not be sealed (no usable key store): none is
  // remembered, and the next SaveSettings says so.
  bool PasswordUnsealed = false;
  // The devices that the file's [Devices] section names for COM1..COM9 (COMn=PATH), read
  // with the rest and never written: the comm driver is handed them when a port opens.
  std::map<int, std::string> Devices;
  bool Loaded = false;          // LoadSettings has run since the library started
};

// The one set of settings of the library.
extern SettingsInMemory Settings;

// Replaces all three settings with the file's values or their defaults (port 1, model 5,
// no password); the numbers keep their low 16 bits.  A "PW" value that is no sealed text,
// or one of more than RememberedPasswordCapacity characters, reads as no password (it is
// not opened here).  A file that cannot be read (a missing one can) gives the defaults,
// and LastSettingsFailure says why.  Sets Loaded.
void LoadSettings();
// Writes all three settings to the file, the password as it is sealed.  A file that holds
// them already is left untouched, so that a read-only file that needs no change is no
// failure.  False when any of the three could not be written, or a password to be
// remembered could not be sealed (the value is then written empty).  Never throws.
[[nodiscard]] bool SaveSettings();
// Names the device of COM`com_number` (1 to 9) in the file's [Devices] section and in
// memory; an empty device removes the name.  False when the file could not be written, or
// for a number out of range or a device the file cannot hold (a line break).
[[nodiscard]] bool SaveDevice(int com_number, std::string_view device);

// The remembered password: sealed at once, at most RememberedPasswordCapacity characters
// of `password`.  False when it cannot be sealed: then none is remembered, except where
// the key store is there but may not be used (a key file that others may read): then the
// one remembered before stays, as it is sealed, and LastSettingsFailure says why.
bool RememberPassword(std::string_view password);
void ForgetRememberedPassword();
// The organiser refused a password: the remembered one is forgotten, unless the key store
// keeps it from being opened (then it was never sent, and it stays for the store to be
// mended).
void ForgetRefusedPassword();
// The remembered password in the clear, in secret memory, for the unlock that sends it;
// empty when none is remembered.  One that does not open (sealed under another key, or
// altered) is forgotten; one that is not opened because the key store may not be used is
// kept, and LastSettingsFailure says why.
platform::SecretText OpenRememberedPassword();
// Whether a password is remembered that opens; nothing is forgotten (a refused key store
// is told as OpenRememberedPassword tells it).
bool RememberedPasswordOpens();

// Why the last read or the last write of the settings file failed, or the last use of the
// key store for the remembered password since that read, whichever came later: what could not be done
// ("read", "write", "use the key file"), the file, errno (0 when the system gave none)
// and otherwise what is wrong ("it is not private (mode 0644); chmod 600 ... makes it
// private").  An empty action when none of them failed, or none was made.
struct SettingsFailure {
  std::string action;
  std::string path;
  int error = 0;
  std::string reason{};
};
SettingsFailure LastSettingsFailure();

}  // namespace tidelnk
