#include "settings/settings.h"

#include <cerrno>
#include <cstring>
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

SettingsFailure g_failure;

// The writes of one change of the file: the first that fails gives the reason, which
// becomes the last failure when the change ends (none when every write succeeded).
class SettingsWrite {
 public:
  explicit SettingsWrite(std::optional<std::filesystem::path> file) : file_(std::move(file)) {
    if (!file_) failure_ = {"write", "the settings file (there is no settings folder)", 0};
  }
  const std::optional<std::filesystem::path>& file() const { return file_; }
  // `written`, the result of one write; a failure keeps the errno it left.
  bool Note(bool written, const char* action = "write") {
    if (!written && failure_.action.empty()) failure_ = {action, file_ ? file_->string() : std::string(), errno};
    return written;
  }
  bool Finish() {
    g_failure = failure_;
    return failure_.action.empty();
  }

 private:
  std::optional<std::filesystem::path> file_;
  SettingsFailure failure_;
};

// The remembered password as text, never reading past its buffer even when a caller
// left it without a NUL.
std::string_view RememberedPassword() {
  const char* text = Settings.RememberedPassword;
  return std::string_view(text, ::strnlen(text, RememberedPasswordCapacity));
}

void SetRememberedPassword(std::string_view password) {
  platform::WipeSecret(Settings.RememberedPassword, sizeof Settings.RememberedPassword);
  if (!password.empty()) std::memcpy(Settings.RememberedPassword, password.data(), password.size());
}

// The password sealed in `sealed`, when it opens and fits the in-memory buffer.
bool OpenRememberedPassword(const std::string& sealed) {
  if (sealed.empty()) return false;
  std::optional<std::string> password = platform::OpenSecret(sealed, RememberedPasswordPurpose);
  if (!password) return false;
  // Longer than the buffer: cut short it would be a wrong password, so none is taken.
  const bool fits = password->size() <= RememberedPasswordCapacity &&
                    password->find('\0') == std::string::npos;
  if (fits) SetRememberedPassword(*password);
  platform::WipeSecret(password->data(), password->size());
  return fits;
}

}  // namespace

SettingsFailure LastSettingsFailure() { return g_failure; }

void LoadSettings() {
  try {
    // Without a settings folder (no home, say) every value takes its default.
    const auto file = platform::SettingsFilePath().value_or(std::filesystem::path());
    Settings.ComPort = static_cast<uint16_t>(platform::GetPrivateProfileInt(PortSection, PortKey, 1, file));
    Settings.OrganizerModel =
        static_cast<int16_t>(platform::GetPrivateProfileInt(OrganizerSection, ModelKey, 5, file));
    const std::string sealed = platform::GetPrivateProfileString(OrganizerSection, PasswordKey, "", file);
    if (!OpenRememberedPassword(sealed)) SetRememberedPassword({});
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
    if (!write.file() ||
        !write.Note(platform::WritePrivateProfileString(DevicesSection, "COM" + std::to_string(com_number), device,
                                                        *write.file()))) {
      return write.Finish();
    }
    if (device.empty()) {
      Settings.Devices.erase(com_number);
    } else {
      Settings.Devices[com_number] = std::string(device);
    }
    return write.Finish();
  } catch (...) {
    return false;
  }
}

bool SaveSettings() {
  try {
    SettingsWrite write(platform::SettingsFilePath());
    if (!write.file()) return write.Finish();  // nowhere to keep them but the current folder
    const std::filesystem::path& file = *write.file();
    write.Note(platform::WritePrivateProfileString(PortSection, PortKey, std::to_string(Settings.ComPort), file));
    write.Note(platform::WritePrivateProfileString(OrganizerSection, ModelKey,
                                                   std::to_string(Settings.OrganizerModel), file));
    std::string sealed;
    const std::string_view password = RememberedPassword();
    if (!password.empty()) {
      std::optional<std::string> protected_form = platform::SealSecret(password, RememberedPasswordPurpose);
      // Without a usable key store the value is written empty: never in clear text,
      // and never an old value that would open as a stale password.
      if (write.Note(protected_form.has_value(), "seal the password for")) sealed = std::move(*protected_form);
    }
    write.Note(platform::WritePrivateProfileString(OrganizerSection, PasswordKey, sealed, file));
    return write.Finish();
  } catch (...) {
    return false;
  }
}

}  // namespace tidelnk
