// The names of the comm driver's ports.
#pragma once

#include <optional>
#include <string_view>

namespace tidelnk::platform {

// The highest n of "COMn" that the driver opens: COM1 to COM9 on Linux (/dev/ttyS0 to
// /dev/ttyS8 unless named otherwise), any COMn that Windows has, COM1 to COM255.
#if defined(_WIN32)
inline constexpr int MaxComNumber = 255;
#else
inline constexpr int MaxComNumber = 9;
#endif

// The highest port number of the settings (their ComPort) that opens its own COMn; any other
// number opens COM1.  On Linux COM1 to COM4, as the settings have always had them (what a
// higher number means there comes with the device map); on Windows any COMn that Windows
// has, since USB adaptors usually get COM3 and above, often above COM9.
#if defined(_WIN32)
inline constexpr int MaxSettingsComPort = MaxComNumber;
#else
inline constexpr int MaxSettingsComPort = 4;
#endif

// n of "COMn" or "COMn:" (any case, n from 1 to MaxComNumber without leading zeros), or
// nullopt for any other name.
std::optional<int> ComNumber(std::string_view name);

}  // namespace tidelnk::platform
