/*
 * Checks how SealSecret turns a secret into Base64 text and how OpenSecret and OpenSecretInto turn
 * it back, under a key kept in a file of its own. The first seal makes the key folder and the key;
 * later seals and opens find them through TIDELNK_KEY_DIR. Tests therefore steer the store from
 * outside, with environment overrides and by changing the key file or its folder between calls. A
 * call that fails gives no value, and a KeyStoreRefusal passed to it tells what was refused and
 * why.
 */
#include "platform/secret_store.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "platform/secret_text.h"
#include "support/temp_folder.h"

namespace tidelnk::platform {
namespace {

using test::ReadFile;
using test::ScopedEnv;
using test::TempFolder;
using test::WriteFile;

// Sealing and opening must name the same purpose, so tests that expect success pass this one on
// both sides.
constexpr const char* Purpose = "test purpose";

// The mask keeps the setuid, setgid and sticky bits as well as the permissions, so a stray special
// bit also fails a comparison with 0700 or 0600.
mode_t ModeOf(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Fresh settings and key folders for each test; the key folder does not exist yet.
class SecretStore : public ::testing::Test {
 protected:
  std::filesystem::path KeyFolder() const { return root_.path() / "keys"; }
  std::filesystem::path KeyFile() const { return KeyFolder() / "secret.key"; }

  // Must stay the first member: the two overrides below build their values from its path.
  // Destruction runs the other way, so the environment is restored before the folder is removed.
  TempFolder root_;
  ScopedEnv config_{"TIDELNK_CONFIG_DIR", (root_.path() / "config").string()};
  ScopedEnv keys_{"TIDELNK_KEY_DIR", (root_.path() / "keys").string()};
};

TEST_F(SecretStore, RoundTripsAnyBytes) {
  // The explicit length 9 keeps the leading NUL, which a plain C string would end at. The empty
  // secret still seals to 40 bytes of nonce and tag: (40 + 2) / 3 * 4 = 56 characters, padding
  // included.
  const std::string secrets[] = {"", "hunter2!", std::string("\0\xff\x01 mixed", 9), std::string(300, 'x')};
  for (const auto& secret : secrets) {
    auto sealed = SealSecret(secret, Purpose);
    ASSERT_TRUE(sealed.has_value());
    // Original Base64 alphabet with padding, of nonce (24), ciphertext and tag (16).
    EXPECT_EQ(sealed->size(), (24 + secret.size() + 16 + 2) / 3 * 4);
    EXPECT_EQ(sealed->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    auto opened = OpenSecret(*sealed, Purpose);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(*opened, secret);
  }
}

// The flags of the mapping that holds `address`, as /proc/self/smaps lists them ("dd": left
// out of core dumps, "lo": locked in memory); empty when no mapping holds it.
std::string MappingFlags(const void* address) {
  std::ifstream smaps("/proc/self/smaps");
  const auto at = reinterpret_cast<uintptr_t>(address);
  bool inside = false;
  // Each mapping starts with a header such as "7f00-7f10 rw-p", followed by its detail lines. Only
  // a header parses as two hex numbers joined by a dash, so `inside` keeps its value through the
  // details until the next header.
  for (std::string line; std::getline(smaps, line);) {
    uintptr_t start = 0, end = 0;
    char dash = 0;
    std::istringstream range(line);
    if (range >> std::hex >> start >> dash >> end && dash == '-') {
      inside = start <= at && at < end;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      // Cuts off the 8 characters of "VmFlags:" but keeps the space after it, so every flag has a
      // space before it and a search for " dd" cannot match the end of another word.
      return line.substr(8);
    }
  }
  return "";
}

TEST_F(SecretStore, OpensIntoSecretMemoryThatIsLockedAndLeftOutOfCoreDumps) {
  const auto sealed = SealSecret("Zaurus#8", Purpose);
  ASSERT_TRUE(sealed);
  // The 64 characters hold 48 bytes; less 24 for the nonce and 16 for the tag, 8 remain. No
  // purpose is passed, so nothing is decrypted for this.
  EXPECT_EQ(SealedSecretLength(*sealed), 8u) << "told by its form alone";
  EXPECT_EQ(SealedSecretLength("not sealed"), std::nullopt);

  // Room for 18 characters, which sets the limits tried below: a secret of 19 is refused, while
  // Assign cuts its text to 18.
  SecretText text(18);
  EXPECT_STREQ(text.c_str(), "") << "nothing before a text is written";
  ASSERT_TRUE(OpenSecretInto(*sealed, Purpose, text));
  EXPECT_STREQ(text.c_str(), "Zaurus#8");
  const std::string flags = MappingFlags(text.c_str());
  EXPECT_NE(flags.find(" dd"), std::string::npos) << flags;
#ifndef __SANITIZE_ADDRESS__  // AddressSanitizer's runtime turns mlock into nothing
  EXPECT_NE(flags.find(" lo"), std::string::npos) << flags;
#endif

  const auto with_nul = SealSecret(std::string("ab\0cd", 5), Purpose);
  const auto too_long = SealSecret(std::string(19, 'x'), Purpose);
  ASSERT_TRUE(with_nul && too_long);
  // Three reasons to refuse: a NUL that would end the C string early, one character more than
  // fits, and a wrong purpose. The text still holds "Zaurus#8" before the first of them, so
  // finding it empty shows that a refusal wipes the old contents.
  for (const auto& refused : {*with_nul, *too_long, *SealSecret("other", "another purpose")}) {
    EXPECT_FALSE(OpenSecretInto(refused, Purpose, text));
    EXPECT_STREQ(text.c_str(), "") << "left empty";
  }
  text.Assign("a longer text than eighteen characters");
  EXPECT_EQ(text.view(), "a longer text than") << "cut to its capacity";
}

TEST_F(SecretStore, EachSealUsesANewNonceUnderOneKey) {
  auto first = SealSecret("same", Purpose);
  // Read between the two seals: the first one made the key, and the second must use it again
  // rather than write a new one, or `first` would no longer open.
  const std::string key = ReadFile(KeyFile());
  auto second = SealSecret("same", Purpose);
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(ReadFile(KeyFile()), key);
  EXPECT_EQ(OpenSecret(*first, Purpose), "same");
}

TEST_F(SecretStore, KeyFileAndFolderArePrivate) {
  ASSERT_TRUE(SealSecret("x", Purpose));
  EXPECT_EQ(ModeOf(KeyFolder()), 0700u);
  EXPECT_EQ(ModeOf(KeyFile()), 0600u);
  EXPECT_EQ(std::filesystem::file_size(KeyFile()), 32u);
  EXPECT_FALSE(std::filesystem::exists(root_.path() / "config"));  // nothing in the settings folder
  // Only the key is left in its folder, no temporary file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(KeyFolder()), std::filesystem::directory_iterator()),
            1);
}

TEST_F(SecretStore, AnyChangedByteFailsToOpen) {
  auto sealed = SealSecret("password", Purpose);
  ASSERT_TRUE(sealed);
  // The Base64 length serves as an ample buffer size, as decoded bytes are fewer: here 48 from 64
  // characters. `size` receives the real count.
  std::vector<unsigned char> bytes(sealed->size());
  size_t size = 0;
  ASSERT_EQ(sodium_base642bin(bytes.data(), bytes.size(), sealed->data(), sealed->size(), nullptr, &size, nullptr,
                              sodium_base64_VARIANT_ORIGINAL),
            0);
  // With an 8-byte secret the loop covers 48 bytes, so one flipped bit is tried in every byte of
  // nonce, ciphertext and tag.
  for (size_t i = 0; i < size; ++i) {
    std::vector<unsigned char> tampered(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
    tampered[i] ^= 0x01;
    // The encoded length counts the closing NUL that sodium writes, so the text is cut back
    // afterwards; a NUL left at its end would make it malformed and hide whether the flipped bit
    // was noticed.
    std::string text(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), tampered.data(), size, sodium_base64_VARIANT_ORIGINAL);
    text.resize(std::strlen(text.c_str()));
    EXPECT_FALSE(OpenSecret(text, Purpose)) << "byte " << i;
  }
}

TEST_F(SecretStore, MalformedTextFailsToOpen) {
  auto sealed = SealSecret("password", Purpose);
  ASSERT_TRUE(sealed);
  // The sealed text is 64 characters with no padding, as 48 bytes divide evenly by 3. Adding or
  // dropping a group of four thus leaves valid Base64, and those cases must fail on length or tag
  // and not on decoding.
  const std::string cases[] = {
      "",
      "!!!!",
      sealed->substr(0, sealed->size() - 4),  // one Base64 group short
      sealed->substr(0, 4),                   // shorter than nonce and tag
      *sealed + "AAAA",                       // extra bytes after the tag
      *sealed + " ",                          // trailing garbage
      std::string(*sealed).insert(8, "\n"),   // a line break inside
      "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",  // no padding
      "-" + sealed->substr(1),                // URL-safe alphabet
      "_" + sealed->substr(1),
  };
  for (const auto& text : cases) EXPECT_FALSE(OpenSecret(text, Purpose)) << '"' << text << '"';
  // Shows that the unaltered text does open, so the refusals above come from the alterations.
  EXPECT_EQ(OpenSecret(*sealed, Purpose), "password");
}

TEST_F(SecretStore, OtherPurposeOrOtherKeyFailsToOpen) {
  auto sealed = SealSecret("password", Purpose);
  ASSERT_TRUE(sealed);
  EXPECT_FALSE(OpenSecret(*sealed, "another purpose"));
  EXPECT_FALSE(OpenSecret(*sealed, ""));

  TempFolder other;
  {
    // Hides the fixture's key folder until the end of this block; the last check of the test
    // relies on its return.
    ScopedEnv keys("TIDELNK_KEY_DIR", (other.path() / "keys").string());
    SecretText text(18);
    KeyStoreRefusal refusal;
    EXPECT_FALSE(OpenSecretInto(*sealed, Purpose, text, &refusal));
    EXPECT_EQ(refusal.what, "") << "a missing key is no refusal: nothing sealed before opens";
    EXPECT_FALSE(std::filesystem::exists(other.path() / "keys" / "secret.key"));  // opening makes no key
    // Puts a different key in the second folder, so the next open fails because of a wrong key,
    // where the one before failed for lack of any.
    ASSERT_TRUE(SealSecret("other", Purpose));                                  // a second installation
    EXPECT_FALSE(OpenSecret(*sealed, Purpose));
  }
  EXPECT_EQ(OpenSecret(*sealed, Purpose), "password");
}

TEST_F(SecretStore, RefusesAnUnsafeOrDamagedKeyFileAndSaysWhy) {
  struct Case {
    const char* name;
    std::string contents;
    mode_t mode;
    std::string reason;
  };
  const std::string chmod = "; chmod 600 " + KeyFile().string() + " makes it private";
  const std::string no_key = "it is no key (a key is a file of 32 bytes)";
  // The first three have a private mode and a wrong size, the last two the right size and a wrong
  // mode, so each case can be refused for one reason only.
  const Case cases[] = {
      {"31 bytes", std::string(31, 'k'), 0600, no_key},
      {"33 bytes", std::string(33, 'k'), 0600, no_key},
      {"empty", "", 0600, no_key},
      {"group-readable", std::string(32, 'k'), 0640, "it is not private (mode 0640)" + chmod},
      {"other-readable", std::string(32, 'k'), 0604, "it is not private (mode 0604)" + chmod},
  };
  for (const auto& c : cases) {
    auto sealed = SealSecret("password", Purpose);  // under a good key, made afresh
    ASSERT_TRUE(sealed) << c.name;
    // Overwriting keeps the mode of the existing file, hence the explicit chmod after it.
    WriteFile(KeyFile(), c.contents);
    ASSERT_EQ(::chmod(KeyFile().c_str(), c.mode), 0);
    KeyStoreRefusal sealing, opening;
    EXPECT_FALSE(SealSecret("password", Purpose, &sealing)) << c.name;
    SecretText text(18);
    EXPECT_FALSE(OpenSecretInto(*sealed, Purpose, text, &opening)) << c.name;
    EXPECT_FALSE(OpenSecret(*sealed, Purpose)) << c.name;
    EXPECT_EQ(ReadFile(KeyFile()), c.contents) << c.name;  // not replaced either
    for (const KeyStoreRefusal& refusal : {sealing, opening}) {
      EXPECT_EQ(refusal.what, "key file") << c.name;
      EXPECT_EQ(refusal.path, KeyFile().string()) << c.name;
      EXPECT_EQ(refusal.error, 0) << c.name;
      EXPECT_EQ(refusal.reason, c.reason) << c.name;
    }
    // Without this the next round's first seal would meet the bad file and be refused, instead of
    // making a new key.
    std::filesystem::remove(KeyFile());
  }
}

TEST_F(SecretStore, RefusesALinkedKeyFileAndAnOpenFolder) {
  ASSERT_TRUE(SealSecret("x", Purpose));
  // The link leads to the very key that worked a moment ago, so the link itself is the only thing
  // left to refuse. Once the file is moved back, sealing works again.
  const auto moved = root_.path() / "moved.key";
  std::filesystem::rename(KeyFile(), moved);
  std::filesystem::create_symlink(moved, KeyFile());
  KeyStoreRefusal linked;
  EXPECT_FALSE(SealSecret("x", Purpose, &linked));
  EXPECT_EQ(linked.reason, "it is a symbolic link, not the key itself");
  std::filesystem::remove(KeyFile());
  std::filesystem::rename(moved, KeyFile());
  ASSERT_TRUE(SealSecret("x", Purpose));

  ASSERT_EQ(::chmod(KeyFolder().c_str(), 0777), 0);
  KeyStoreRefusal open_folder;
  EXPECT_FALSE(SealSecret("x", Purpose, &open_folder));
  EXPECT_EQ(open_folder.what, "key folder");
  EXPECT_EQ(open_folder.path, KeyFolder().string());
  EXPECT_EQ(open_folder.reason,
            "others may write to it (mode 0777); chmod 700 " + KeyFolder().string() + " makes it private");
  ASSERT_EQ(::chmod(KeyFolder().c_str(), 0755), 0);  // readable by others, not writable: fine
  EXPECT_TRUE(SealSecret("x", Purpose));
}

TEST_F(SecretStore, RefusesTheSettingsFolderAsKeyFolder) {
  const auto config = root_.path() / "config";
  const auto alias = root_.path() / "alias";
  std::filesystem::create_directory(config);
  std::filesystem::create_directory_symlink(config, alias);
  // Four spellings of one folder: comparing path strings would catch only the first, so the
  // folders themselves must be recognised as the same.
  const std::string same_folders[] = {config.string(), config.string() + "/", (config / "." ).string(),
                                      alias.string()};
  for (const auto& key_dir : same_folders) {
    ScopedEnv keys("TIDELNK_KEY_DIR", key_dir);
    EXPECT_FALSE(SealSecret("x", Purpose)) << key_dir;
    // The refusal must come before anything is written, so not even a temporary file may be left.
    EXPECT_TRUE(std::filesystem::is_empty(config)) << key_dir;
  }
  // The same folder reached through the XDG defaults.
  ScopedEnv own_config("TIDELNK_CONFIG_DIR", std::nullopt), own_keys("TIDELNK_KEY_DIR", std::nullopt);
  ScopedEnv xdg_config("XDG_CONFIG_HOME", root_.path().string()), xdg_data("XDG_DATA_HOME", root_.path().string());
  EXPECT_FALSE(SealSecret("x", Purpose));
}

TEST_F(SecretStore, WithoutAnAbsoluteKeyFolderThereIsNoKey) {
  const auto sealed = SealSecret("password", Purpose);
  ASSERT_TRUE(sealed);
  // Run from a folder of its own, which must stay empty.
  TempFolder cwd;
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(cwd.path());
  // Takes away the home folder from the user database too; otherwise it could stand in for an
  // unset HOME and give an absolute key folder.
  SetPasswordHomeLookupForTesting([]() -> const char* { return nullptr; });
  for (const std::optional<std::string>& value : {std::optional<std::string>(), std::optional<std::string>("rel")}) {
    ScopedEnv own_config("TIDELNK_CONFIG_DIR", value), own_keys("TIDELNK_KEY_DIR", value);
    ScopedEnv xdg_config("XDG_CONFIG_HOME", value), xdg_data("XDG_DATA_HOME", value);
    ScopedEnv home("HOME", value);
    // EXPECT and not ASSERT, since an early return would skip the lines below that restore the
    // home lookup and the working folder for later tests.
    EXPECT_FALSE(SealSecret("password", Purpose)) << value.value_or("unset");
    EXPECT_FALSE(OpenSecret(*sealed, Purpose)) << value.value_or("unset");
  }
  SetPasswordHomeLookupForTesting(nullptr);
  std::filesystem::current_path(previous);
  EXPECT_TRUE(std::filesystem::is_empty(cwd.path()));
  EXPECT_EQ(OpenSecret(*sealed, Purpose), "password");  // the real key folder again
}

TEST_F(SecretStore, RacingFirstUsesAgreeOnOneKey) {
  for (int round = 0; round < 20; ++round) {
    TempFolder dir;
    // Set before the threads start and restored after they are joined, because changing the
    // environment while other threads read it is a data race. The folder "k" does not exist yet,
    // so all six threads compete to make it and its key.
    ScopedEnv keys("TIDELNK_KEY_DIR", (dir.path() / "k").string());
    // Sized up front, so each thread writes its own element and the vector never moves.
    std::vector<std::optional<std::string>> sealed(6);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < sealed.size(); ++i) {
      threads.emplace_back([&sealed, i] { sealed[i] = SealSecret("secret " + std::to_string(i), Purpose); });
    }
    // All threads are joined before the first ASSERT, as returning with a joinable thread would
    // terminate the program.
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < sealed.size(); ++i) {
      ASSERT_TRUE(sealed[i]) << "round " << round << " thread " << i;
      // A thread that had sealed under a key which then lost the race would have text that fails
      // to open here.
      EXPECT_EQ(OpenSecret(*sealed[i], Purpose), "secret " + std::to_string(i)) << "round " << round;
    }
  }
}

}  // namespace
}  // namespace tidelnk::platform
