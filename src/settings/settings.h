// The three settings kept in TIDELNK.INI: port number, organiser model and the
// remembered password (stored only in protected form).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace tidelnk {

inline constexpr int RememberedPasswordCapacity = 18;
inline constexpr int MaxComPortNumber = 9;

// What the remembered password is sealed for in the file's "PW" value; a value sealed
// for anything else does not open as a password.
inline constexpr const char* RememberedPasswordPurpose = "tidelnk TIDELNK.INI Organizer/PW";

struct SettingsInMemory {
  uint16_t ComPort = 0;         // 1..4 select COM1..COM4; any other value opens COM1
  int16_t OrganizerModel = 0;   // 1 ZR-5000, 0 IQ/ZQ
  char RememberedPassword[RememberedPasswordCapacity + 1] = {};  // empty when none
  // The devices that the file's [Devices] section names for COM1..COM9 (COMn=PATH), read
  // with the rest and never written: the comm driver is handed them when a port opens.
  std::map<int, std::string> Devices;
  bool Loaded = false;          // LoadSettings has run since the library started
};

// The one set of settings of the library.
extern SettingsInMemory Settings;

// Replaces all three settings with the file's values or their defaults (port 1, model 5,
// no password); the numbers keep their low 16 bits.  A "PW" value that cannot be opened,
// or that holds more than RememberedPasswordCapacity characters or a NUL, reads as no
// password.  Sets Loaded.
void LoadSettings();
// Writes all three settings to the file, the password only in sealed form.  False when
// any of the three could not be written, or the password could not be sealed (its value
// is then written empty).  Never throws.
[[nodiscard]] bool SaveSettings();
// Names the device of COM`com_number` (1 to 9) in the file's [Devices] section and in
// memory; an empty device removes the name.  False when the file could not be written, or
// for a number out of range or a device the file cannot hold (a line break).
[[nodiscard]] bool SaveDevice(int com_number, std::string_view device);

// Why the last read or write of the settings file failed: what could not be done
// ("write"), the file, and errno (0 when the system gave none).  An empty action when the
// last read and write succeeded, or none was made.
struct SettingsFailure {
  std::string action;
  std::string path;
  int error = 0;
};
SettingsFailure LastSettingsFailure();

}  // namespace tidelnk
