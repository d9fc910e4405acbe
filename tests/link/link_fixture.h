// A link opened on an in-process fake organiser, on a virtual clock, with the
// settings and scratch files in a fresh temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dialogs/progress_dialogs.h"
#include "link/link_object.h"
#include "link/link_state.h"
#include "link/port_factory.h"
#include "support/fake_organiser.h"
#include "support/temp_folder.h"
#include "support/virtual_clock.h"

namespace tidelnk::test {

// SetUp puts the organiser, dialogs and folders in place through process-wide settings, then opens
// the link; TearDown undoes this. A test may call both to start again midway: peer is then a new
// organiser without a responder, while received keeps its old bytes.
class LinkTest : public ::testing::Test {
 public:
  void SetUp() override {
    // Read once, before the environment is changed below, so every test's folder gets the same
    // base.
    static const std::filesystem::path base = std::filesystem::temp_directory_path();
    dir_ = MakeTempFolder("tidelnk-link-" + TestNameForFolder() + "-", base);
    std::filesystem::create_directories(dir_ / "config");
    test::SetEnv("TIDELNK_CONFIG_DIR", (dir_ / "config").string());
    test::SetEnv("TIDELNK_KEY_DIR", (dir_ / "keys").string());
    test::SetEnv(test::ScratchFolderVariable, dir_.string());
    // Must be installed before OpenLink. The caller of the factory owns the organiser; peer only
    // borrows it.
    SetPortFactory([this](uint16_t port) {
      auto fake = std::make_unique<FakeOrganiser>();
      peer = fake.get();
      opened_port = port;
      return fake;
    });
    InstallProgressDialogs();
    link_ = std::make_unique<TIrLink>();
    link_->OpenLink();
  }

  void TearDown() override {
    // The link goes first, while its hooks and folder still exist. peer may not be used from here
    // until the next SetUp.
    link_->CloseLink();
    link_.reset();
    SetProgressDialogs({}, {});
    SetPortFactory({});
    // The link state is global: block numbers and cancel flags would carry over into the next
    // test.
    Link = LinkState{};
    std::filesystem::remove_all(dir_);
  }

  TIrLink& link() { return *link_; }
  platform::Tick Now() { return platform::EventLoop::Current().Now(); }

  // ENQ → SYN and every good block → ACK, each `delay_ms` later; good blocks are kept.
  void Cooperate(uint32_t delay_ms = 5) {
    peer->SetResponder([this, delay_ms](FakeOrganiser& p, const SeenPacket& packet) {
      if (!packet.is_data && packet.code == ENQ) p.SendControlAfter(SYN, delay_ms);
      if (!packet.is_data && packet.code == CAN) p.SendControlAfter(ACK, delay_ms);
      // A block with a bad checksum gets no answer, not a NAK; a good block sent twice is kept
      // twice.
      if (packet.is_data && packet.checksum_ok) {
        received.insert(received.end(), packet.data.begin(), packet.data.end());
        p.SendControlAfter(ACK, delay_ms);
      }
    });
  }

  std::filesystem::path WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    const auto path = dir_ / name;
    // The temporary stream closes as this statement ends, so the file is complete when its path is
    // returned.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  static std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  static std::vector<uint8_t> Pattern(size_t size, uint8_t seed = 7) {
    std::vector<uint8_t> bytes(size);
    // 31 is odd, so all 256 values come up before the pattern repeats: 7, 38, 69 and so on with
    // the default seed.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 31 + seed) & 0xFF);
    return bytes;
  }

  const std::filesystem::path& dir() const { return dir_; }

  // Declared before use_clock and the link, so it outlives both.
  VirtualClock clock;
  UseVirtualClock use_clock{clock};
  FakeOrganiser* peer = nullptr;
  uint16_t opened_port = 0;
  std::vector<uint8_t> received;

 private:
  std::unique_ptr<TIrLink> link_;
  std::filesystem::path dir_;
};

}  // namespace tidelnk::test
