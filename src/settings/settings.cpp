#include "settings/settings.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/secret_store.h"

namespace tidelnk {

SettingsInMemory Settings;

namespace {

constexpr const char* PortSection = "I/O";
constexpr const char* PortKey = "ComPort";
constexpr const char* OrganizerSection = "Organizer";
constexpr const char* ModelKey = "OrganizerModel";
constexpr const char* PasswordKey = "PW";
constexpr const char* DevicesSection = "Devices";

// The outcome of the last read and of the last write, and which came later.
struct Outcomes {
  SettingsFailure read;
  SettingsFailure write;
  bool write_last = false;
};
Outcomes g_outcomes;

// The writes of one change of the file: the first that fails gives the reason, which
// becomes the last write's outcome when the change ends (none when every write succeeded).
class SettingsWrite {
 public:
  explicit SettingsWrite(std::optional<std::filesystem::path> file) : file_(std::move(file)) {
    if (!file_) failure_ = {"write", "the settings file (there is no settings folder)", 0};
  }
  const std::optional<std::filesystem::path>& file() const { return file_; }
  void Write(std::string_view section, std::string_view key, std::string_view value) {
    int error = 0;
    if (!platform::WritePrivateProfileString(section, key, value, *file_, &error)) Fail("write", error);
  }
  void Fail(const char* action, int error) {
    if (failure_.action.empty()) failure_ = {action, file_ ? file_->string() : std::string(), error};
  }
  bool Finish() {
    g_outcomes.write = failure_;
    g_outcomes.write_last = true;
    return failure_.action.empty();
  }

 private:
  std::optional<std::filesystem::path> file_;
  SettingsFailure failure_;
};

void NoteRead(SettingsFailure outcome) {
  g_outcomes.read = std::move(outcome);
  g_outcomes.write_last = false;
}

// A "PW" value kept as the remembered password: sealed text of a password that fits.
bool Rememberable(const std::string& sealed) {
  const std::optional<size_t> length = platform::SealedSecretLength(sealed);
  return length && *length > 0 && *length <= static_cast<size_t>(RememberedPasswordCapacity);
}

}  // namespace

SettingsFailure LastSettingsFailure() {
  const SettingsFailure& later = g_outcomes.write_last ? g_outcomes.write : g_outcomes.read;
  const SettingsFailure& earlier = g_outcomes.write_last ? g_outcomes.read : g_outcomes.write;
  return later.action.empty() ? earlier : later;
}

void LoadSettings() {
  try {
    // Without a settings folder (no home, say) every value takes its default.
    const auto folder_file = platform::SettingsFilePath();
    const auto file = folder_file.value_or(std::filesystem::path());
    const int error = folder_file ? platform::ProfileReadError(file) : 0;
    NoteRead(error == 0 ? SettingsFailure{} : SettingsFailure{"read", file.string(), error});
    Settings.ComPort = static_cast<uint16_t>(platform::GetPrivateProfileInt(PortSection, PortKey, 1, file));
    Settings.OrganizerModel =
        static_cast<int16_t>(platform::GetPrivateProfileInt(OrganizerSection, ModelKey, 5, file));
    std::string sealed = platform::GetPrivateProfileString(OrganizerSection, PasswordKey, "", file);
    Settings.SealedPassword = Rememberable(sealed) ? std::move(sealed) : std::string();
    Settings.PasswordUnsealed = false;
    Settings.Devices.clear();
    for (int n = 1; n <= MaxComPortNumber; ++n) {
      std::string device = platform::GetPrivateProfileString(DevicesSection, "COM" + std::to_string(n), "", file);
      if (!device.empty()) Settings.Devices[n] = std::move(device);
    }
  } catch (...) {
    // Only an allocation can fail here; what was read so far stands.
  }
  Settings.Loaded = true;
}

bool SaveDevice(int com_number, std::string_view device) {
  if (com_number < 1 || com_number > MaxComPortNumber) return false;
  try {
    SettingsWrite write(platform::SettingsFilePath());
    if (!write.file()) return write.Finish();
    write.Write(DevicesSection, "COM" + std::to_string(com_number), device);
    if (!write.Finish()) return false;
    if (device.empty()) {
      Settings.Devices.erase(com_number);
    } else {
      Settings.Devices[com_number] = std::string(device);
    }
    return true;
  } catch (...) {
    return false;
  }
}

bool SaveSettings() {
  try {
    SettingsWrite write(platform::SettingsFilePath());
    if (!write.file()) return write.Finish();  // nowhere to keep them but the current folder
    write.Write(PortSection, PortKey, std::to_string(Settings.ComPort));
    write.Write(OrganizerSection, ModelKey, std::to_string(Settings.OrganizerModel));
    // Without a usable key store the password was never sealed: the value is written empty,
    // never in clear text, and never an old value that would open as a stale password.
    if (Settings.PasswordUnsealed) write.Fail("seal the password for", 0);
    write.Write(OrganizerSection, PasswordKey, Settings.SealedPassword);
    return write.Finish();
  } catch (...) {
    return false;
  }
}

bool RememberPassword(std::string_view password) {
  ForgetRememberedPassword();
  if (password.empty()) return true;
  std::optional<std::string> sealed =
      platform::SealSecret(password.substr(0, RememberedPasswordCapacity), RememberedPasswordPurpose);
  if (!sealed) {
    Settings.PasswordUnsealed = true;
    return false;
  }
  Settings.SealedPassword = std::move(*sealed);
  return true;
}

void ForgetRememberedPassword() {
  Settings.SealedPassword.clear();
  Settings.PasswordUnsealed = false;
}

platform::SecretText OpenRememberedPassword() {
  platform::SecretText password(RememberedPasswordCapacity);
  if (Settings.SealedPassword.empty()) return password;
  if (!platform::OpenSecretInto(Settings.SealedPassword, RememberedPasswordPurpose, password)) {
    ForgetRememberedPassword();
  }
  return password;
}

}  // namespace tidelnk
