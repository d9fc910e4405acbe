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

// The outcome of the last read, of the last write and of the last use of the key store for
// the remembered password, each with the moment it came.
struct Outcome {
  SettingsFailure failure;
  uint64_t when = 0;
};
struct Outcomes {
  Outcome read;
  Outcome write;
  Outcome key;
  uint64_t clock = 0;
};
Outcomes g_outcomes;

void Note(Outcome& outcome, SettingsFailure failure) { outcome = {std::move(failure), ++g_outcomes.clock}; }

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
  void Fail(const char* action, int error) { Fail({action, file_ ? file_->string() : std::string(), error}); }
  void Fail(SettingsFailure failure) {
    if (failure_.action.empty()) failure_ = std::move(failure);
  }
  bool Finish() {
    Note(g_outcomes.write, failure_);
    return failure_.action.empty();
  }

 private:
  std::optional<std::filesystem::path> file_;
  SettingsFailure failure_;
};

// What the key store said at its last use: a store that is there but may not be used is a
// failure, anything else none.
void NoteKeyStore(const platform::KeyStoreRefusal& refusal) {
  Note(g_outcomes.key, refusal.what.empty()
                           ? SettingsFailure{}
                           : SettingsFailure{"use the " + refusal.what, refusal.path, refusal.error, refusal.reason});
}

// Opens the remembered password into `out`; false when it does not open, with `refused`
// set when that is because the key store may not be used.
bool OpenRemembered(platform::SecretText& out, bool& refused) {
  platform::KeyStoreRefusal refusal;
  const bool opened = platform::OpenSecretInto(Settings.SealedPassword, RememberedPasswordPurpose, out, &refusal);
  NoteKeyStore(refusal);
  refused = !refusal.what.empty();
  return opened;
}

void NoteRead(SettingsFailure outcome) { Note(g_outcomes.read, std::move(outcome)); }

// A "PW" value kept as the remembered password: sealed text of a password that fits.
bool Rememberable(const std::string& sealed) {
  const std::optional<size_t> length = platform::SealedSecretLength(sealed);
  return length && *length > 0 && *length <= static_cast<size_t>(RememberedPasswordCapacity);
}

}  // namespace

SettingsFailure LastSettingsFailure() {
  const Outcome* latest = nullptr;
  for (const Outcome* outcome : {&g_outcomes.read, &g_outcomes.write, &g_outcomes.key}) {
    if (!outcome->failure.action.empty() && (latest == nullptr || outcome->when > latest->when)) latest = outcome;
  }
  return latest != nullptr ? latest->failure : SettingsFailure{};
}

void LoadSettings() {
  try {
    // Without a settings folder (no home, say) every value takes its default.
    const auto folder_file = platform::SettingsFilePath();
    const auto file = folder_file.value_or(std::filesystem::path());
    const int error = folder_file ? platform::ProfileReadError(file) : 0;
    NoteRead(error == 0 ? SettingsFailure{} : SettingsFailure{"read", file.string(), error});
    // The password read now has not met the key store yet.
    Note(g_outcomes.key, {});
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
    // A password that could not be sealed is never written in clear text.  Without a key
    // store the value is written empty, never an old value that would open as a stale
    // password; a key store that may not be used keeps the value sealed under it, which
    // opens once the store is mended.  The failure says which.
    if (Settings.PasswordUnsealed) {
      if (!g_outcomes.key.failure.action.empty()) {
        write.Fail(g_outcomes.key.failure);
      } else {
        write.Fail("seal the password for", 0);
      }
    }
    write.Write(OrganizerSection, PasswordKey, Settings.SealedPassword);
    return write.Finish();
  } catch (...) {
    return false;
  }
}

bool RememberPassword(std::string_view password) {
  if (password.empty()) {
    ForgetRememberedPassword();
    return true;
  }
  platform::KeyStoreRefusal refusal;
  std::optional<std::string> sealed =
      platform::SealSecret(password.substr(0, RememberedPasswordCapacity), RememberedPasswordPurpose, &refusal);
  NoteKeyStore(refusal);
  if (!sealed) {
    if (refusal.what.empty()) Settings.SealedPassword.clear();
    Settings.PasswordUnsealed = true;
    return false;
  }
  Settings.SealedPassword = std::move(*sealed);
  Settings.PasswordUnsealed = false;
  return true;
}

void ForgetRememberedPassword() {
  Settings.SealedPassword.clear();
  Settings.PasswordUnsealed = false;
}

void ForgetRefusedPassword() {
  if (Settings.SealedPassword.empty()) return;
  platform::SecretText password(RememberedPasswordCapacity);
  bool refused = false;
  if (!OpenRemembered(password, refused) && refused) return;
  ForgetRememberedPassword();
}

platform::SecretText OpenRememberedPassword() {
  platform::SecretText password(RememberedPasswordCapacity);
  if (Settings.SealedPassword.empty()) return password;
  bool refused = false;
  if (!OpenRemembered(password, refused) && !refused) ForgetRememberedPassword();
  return password;
}

bool RememberedPasswordOpens() {
  if (Settings.SealedPassword.empty()) return false;
  platform::SecretText password(RememberedPasswordCapacity);
  bool refused = false;
  return OpenRemembered(password, refused);
}

}  // namespace tidelnk
