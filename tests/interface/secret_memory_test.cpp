// No copy of a password left behind in the process: after a connect that
// unlocks the organiser with the remembered password, the memory that a core
// dump would hold (every writable mapping that is not left out of dumps) holds
// none, neither while the link is open nor once it is closed.  The password
// reaches the library sealed, as the settings file keeps it, and the organiser
// from a file of the sim's: this process makes no copy of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "interface/sim_link_fixture.h"
#include "platform/profile.h"
#include "platform/secret_store.h"
#include "settings/settings.h"

namespace tidelnk::test {
namespace {

// Read-only data: the scan looks at writable memory only, so this is never what it finds.
constexpr char Password[] = "Qz7#pLw2";
constexpr size_t PasswordLength = sizeof Password - 1;

struct Mapping {
  uintptr_t start = 0;
  uintptr_t end = 0;
  std::string line;   // the mapping's first line in smaps: range, permissions, file
  std::string flags;  // its VmFlags
};

// The writable mappings that a core dump holds: all but those marked "dd" (left out of
// dumps: libsodium's secret memory, the sanitizers' shadow) and those of devices ("io").
std::vector<Mapping> DumpedWritableMappings() {
  std::vector<Mapping> mappings;
  std::ifstream smaps("/proc/self/smaps");
  for (std::string line; std::getline(smaps, line);) {
    Mapping mapping;
    char dash = 0;
    std::string perms;
    std::istringstream head(line);
    if (head >> std::hex >> mapping.start >> dash >> mapping.end >> perms && dash == '-') {
      mapping.line = line;
      if (perms.size() >= 2 && perms[1] == 'w') mappings.push_back(mapping);
      continue;
    }
    if (line.rfind("VmFlags:", 0) == 0 && !mappings.empty() && mappings.back().flags.empty()) {
      mappings.back().flags = line.substr(8) + " ";
    }
  }
  std::erase_if(mappings, [](const Mapping& m) {
    return m.flags.find(" dd ") != std::string::npos || m.flags.find(" io ") != std::string::npos;
  });
  return mappings;
}

// Where the writable, dumped memory of this process holds the password's bytes: one line
// for each place.  Read through /proc/self/mem into a buffer of its own that is itself
// left out of the scan (and of dumps), so the scan plants no copy where it looks.
std::vector<std::string> PlacesHoldingThePassword() {
  constexpr size_t Chunk = 1 << 20;
  constexpr size_t Overlap = PasswordLength - 1;
  void* memory = ::mmap(nullptr, Chunk, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
    ADD_FAILURE() << "no memory for the scan";
    return {};
  }
  EXPECT_EQ(::madvise(memory, Chunk, MADV_DONTDUMP), 0);
  auto* buffer = static_cast<unsigned char*>(memory);
  const int fd = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << "/proc/self/mem cannot be read";
  std::vector<std::string> places;
  for (const Mapping& mapping : DumpedWritableMappings()) {
    for (uintptr_t at = mapping.start; at < mapping.end && fd >= 0;) {
      const size_t want = std::min<uintptr_t>(Chunk, mapping.end - at);
      const ssize_t got = ::pread(fd, buffer, want, static_cast<off_t>(at));
      if (got <= 0) break;  // a mapping that cannot be read is in no core either
      for (size_t i = 0; i + PasswordLength <= static_cast<size_t>(got); ++i) {
        if (std::memcmp(buffer + i, Password, PasswordLength) == 0) {
          std::ostringstream place;
          place << "0x" << std::hex << (at + i) << " in " << mapping.line;
          places.push_back(place.str());
        }
      }
      if (static_cast<size_t>(got) < want || static_cast<size_t>(got) <= Overlap) break;
      at += static_cast<size_t>(got) - Overlap;
    }
  }
  if (fd >= 0) ::close(fd);
  ::sodium_memzero(buffer, Chunk);
  ::munmap(memory, Chunk);
  return places;
}

std::string Listed(const std::vector<std::string>& places) {
  std::string text;
  for (const auto& place : places) text += "\n  " + place;
  return text;
}

// The packets traced, counted by a hook that keeps no copy of its own: what a trace copy of
// the library leaves behind is not overwritten by the hook's copies.
size_t g_packets_traced = 0;
void CountPacket(int16_t, const uint8_t*, uint16_t, uint8_t, void*) { ++g_packets_traced; }

class SecretMemory : public SimLinkTest {
 protected:
  void SetUp() override {
    SimLinkTest::SetUp();
    g_packets_traced = 0;
    IRSETTRACE(CountPacket, nullptr);
  }
};

TEST_F(SecretMemory, TheScanFindsACopyOnTheHeapOrStackButNoneInSecretMemory) {
  EXPECT_TRUE(PlacesHoldingThePassword().empty());
  auto* heap = static_cast<char*>(std::malloc(64));
  ASSERT_NE(heap, nullptr);
  std::memcpy(heap + 5, Password, PasswordLength);
  volatile char stack[32];
  for (size_t i = 0; i < PasswordLength; ++i) stack[i + 3] = Password[i];
  EXPECT_EQ(PlacesHoldingThePassword().size(), 2u);

  ::sodium_memzero(heap, 64);
  std::free(heap);
  for (auto& byte : stack) byte = 0;
  ASSERT_GE(::sodium_init(), 0);
  auto* secret = static_cast<char*>(::sodium_malloc(PasswordLength));
  ASSERT_NE(secret, nullptr);
  std::memcpy(secret, Password, PasswordLength);
  EXPECT_TRUE(PlacesHoldingThePassword().empty()) << "secret memory is left out of a core";
  ::sodium_free(secret);
}

TEST_F(SecretMemory, AConnectThatUnlocksWithTheRememberedPasswordLeavesNoCopyOfIt) {
  // The sim is locked with the password from a file, written from read-only data.
  const auto password_file = local("organiser-password");
  const int fd = ::open(password_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, Password, PasswordLength), static_cast<ssize_t>(PasswordLength));
  ::close(fd);
  // Remembered: sealed straight from read-only data, as the settings file keeps it.
  const auto sealed = platform::SealSecret(std::string_view(Password, PasswordLength), RememberedPasswordPurpose);
  ASSERT_TRUE(sealed);
  ASSERT_TRUE(platform::WritePrivateProfileString("Organizer", "PW", *sealed, local("config") / "TIDELNK.INI"));

  OpenOnSim({"--unpaced", "--password-file", password_file.string()});
  IRSETMODEL(0);
  ASSERT_EQ(sim_->Control("status"), "ok locked");
  ASSERT_EQ(IRCONNECT(), 1);
  ASSERT_EQ(sim_->Control("status"), "ok unlocked");
  ASSERT_GT(g_packets_traced, 0u) << "the packets were traced";

  std::vector<std::string> places = PlacesHoldingThePassword();
  EXPECT_TRUE(places.empty()) << "with the link open:" << Listed(places);
  IRCLOSE();
  places = PlacesHoldingThePassword();
  EXPECT_TRUE(places.empty()) << "with the link closed:" << Listed(places);
}

}  // namespace
}  // namespace tidelnk::test
