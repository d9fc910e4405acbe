// The three settings kept in TIDELNK.INI: port number, organiser model and the
// remembered password (stored only in protected form).
#pragma once

#include <cstdint>

namespace tidelnk {

inline constexpr int RememberedPasswordCapacity = 18;

struct SettingsInMemory {
  uint16_t ComPort = 0;         // 1..4 select COM1..COM4; any other value opens COM1
  int16_t OrganizerModel = 0;   // 1 ZR-5000, 0 IQ/ZQ
  char RememberedPassword[RememberedPasswordCapacity + 1] = {};  // empty when none
  bool Loaded = false;          // LoadSettings has run since the library started
};

// The one set of settings of the library.
extern SettingsInMemory Settings;

// Replaces all three settings with the file's values or their defaults (port 1, model 5,
// no password); a "PW" value that cannot be opened reads as no password.
void LoadSettings();
// Writes all three settings to the file.  False when the file could not be written.
bool SaveSettings();

}  // namespace tidelnk
