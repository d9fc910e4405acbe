// The fixture of the end-to-end tests: libtidelnk.so over a pseudo-terminal to
// tidelnk-sim, the substitute organiser, serving a temporary folder.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/file_image.h"
#include "support/sim_process.h"
#include "support/temp_folder.h"
#include "tidelnk/tidelnk.h"
#include "tidelnk/tidelnk_ext.h"

namespace tidelnk::test {

using Bytes = std::vector<uint8_t>;

struct Packet {
  int direction;
  Bytes bytes;
  uint8_t outcome;
};

inline std::vector<Packet>* g_trace = nullptr;
inline std::atomic<int> g_cancels_sent{0};  // CAN packets the library sent, for threads that wait for one
// The organiser's ACKs to those: once one has come, the organiser has finished with the
// abandoned transfer, and a transfer started after it cannot be ended by that CAN.
inline std::atomic<int> g_cancels_answered{0};
inline std::atomic<bool> g_cancel_last_sent{false};

inline void Record(int16_t direction, const uint8_t* bytes, uint16_t count, uint8_t outcome, void*) {
  if (direction == 0) {
    g_cancel_last_sent = outcome == 24;
    if (outcome == 24) ++g_cancels_sent;
  } else if (outcome == 6 && g_cancel_last_sent.exchange(false)) {
    ++g_cancels_answered;
  }
  if (g_trace != nullptr) g_trace->push_back({direction, Bytes(bytes, bytes + count), outcome});
}

// libtidelnk.so opened on a tidelnk-sim of its own, with the settings, the key store and
// the scratch files (TMPDIR) in a fresh folder, and every packet traced.  A test ends with
// no scratch file left in TMPDIR, and the environment as it found it.
class SimLinkTest : public ::testing::Test {
 public:
  void SetUp() override {
    // Read once: TMPDIR is pointed into each test's own folder below.
    static const std::filesystem::path base = std::filesystem::temp_directory_path();
    dir_ = MakeTempFolder("tidelnk-e2e-" + TestNameForFolder() + "-", base);
    std::filesystem::create_directories(dir_ / "config");
    std::filesystem::create_directories(dir_ / "tmp");
    env_[0].emplace("TMPDIR", (dir_ / "tmp").string());
    env_[1].emplace("TIDELNK_CONFIG_DIR", (dir_ / "config").string());
    env_[2].emplace("TIDELNK_KEY_DIR", (dir_ / "keys").string());
    env_[3].emplace("TIDELNK_UI", "none");
    env_[4].emplace("TIDELNK_COM1", std::nullopt);
    g_trace = &trace_;
    IRSETTRACE(Record, nullptr);
  }

  void TearDown() override {
    IRCLOSE();
    IRSETTRACE(nullptr, nullptr);
    g_trace = nullptr;
    sim_.reset();
    for (const auto& entry : std::filesystem::directory_iterator(dir_ / "tmp")) {
      ADD_FAILURE() << "left behind in TMPDIR: " << entry.path().filename();
    }
    std::filesystem::remove_all(dir_);
    for (auto& variable : env_) variable.reset();
  }

  // Starts the sim on a fresh root and opens the link on it.
  void OpenOnSim(std::vector<std::string> args = {"--unpaced"}) {
    sim_ = std::make_unique<SimProcess>(TIDELNK_SIM_PATH, root(), std::move(args));
    ::setenv("TIDELNK_COM1", sim_->device().c_str(), 1);
    ASSERT_EQ(IROPEN(), 1);
  }

  // Starts an organiser's transfer of `name` once the organiser is done with the last one
  // (it takes the library's CAN after its line time, and is busy until then).  Its reply.
  std::string PushWhenIdle(const std::string& name) {
    std::string reply;
    for (int i = 0; i < 100 && reply.rfind("ok", 0) != 0; ++i) {
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      reply = sim_->Control("push " + name);
    }
    return reply;
  }

  std::filesystem::path root() const { return dir_ / "organiser"; }
  std::filesystem::path local(const std::string& name) const { return dir_ / name; }

  static void Write(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
  }
  static Bytes Read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static Bytes Pattern(size_t size) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 131 + i / 7) & 0xFF);
    return bytes;
  }

  // The data packets the library sent, as (type byte, block number, data).
  struct SentBlock {
    uint8_t type;
    uint16_t block;
    Bytes data;
  };
  std::vector<SentBlock> SentBlocks() const {
    std::vector<SentBlock> blocks;
    for (const auto& p : trace_) {
      if (p.direction != 0 || p.outcome != 255 || p.bytes.size() < 17) continue;
      const uint16_t length = static_cast<uint16_t>(p.bytes[13] | (p.bytes[14] << 8));
      blocks.push_back({p.bytes[6], static_cast<uint16_t>(p.bytes[8] | (p.bytes[9] << 8)),
                        Bytes(p.bytes.begin() + 15, p.bytes.begin() + 15 + length)});
    }
    return blocks;
  }
  std::vector<uint8_t> SentCodes() const {
    std::vector<uint8_t> codes;
    for (const auto& p : trace_)
      if (p.direction == 0 && p.outcome != 255) codes.push_back(p.outcome);
    return codes;
  }

  std::unique_ptr<SimProcess> sim_;
  std::vector<Packet> trace_;

 private:
  std::filesystem::path dir_;
  std::optional<ScopedEnv> env_[5];
};


}  // namespace tidelnk::test
