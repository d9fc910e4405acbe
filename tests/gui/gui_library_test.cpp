// The windows through libtidelnk.so, which finds its plugin beside itself:
// IRSHOWCONFIG with the settings of the file and choices that take effect at
// once (the model, the port, and the device of the port), and the receive
// dialog's Cancel stopping IRGET against tidelnk-sim.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "gui_fixture.h"
#include "support/sim_process.h"
#include "support/temp_folder.h"
#include "tidelnk/tidelnk.h"
#include "tidelnk/tidelnk_ext.h"

namespace tidelnk::test {
namespace {

std::atomic<int> g_blocks_received{0};
std::atomic<int> g_cancels_sent{0};

void Count(int16_t direction, const uint8_t*, uint16_t, uint8_t outcome, void*) {
  if (direction == 1 && outcome == 255) ++g_blocks_received;
  if (direction == 0 && outcome == 24) ++g_cancels_sent;
}

class LibraryGui : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    if (IsSkipped()) return;
    // The library finds the plugin beside itself, as installed.
    ::unsetenv("TIDELNK_GUI_PLUGIN");
    ::setenv("TIDELNK_CONFIG_DIR", (dir_.path() / "config").c_str(), 1);
    ::setenv("TIDELNK_KEY_DIR", (dir_.path() / "keys").c_str(), 1);
    std::filesystem::create_directories(dir_.path() / "config");
    g_blocks_received = 0;
    g_cancels_sent = 0;
    IRSETTRACE(Count, nullptr);
  }
  void TearDown() override {
    IRCLOSE();
    IRSETTRACE(nullptr, nullptr);
    for (const char* name : {"TIDELNK_COM1", "TIDELNK_COM3", "TIDELNK_COM4"}) ::unsetenv(name);
  }

  std::filesystem::path Ini() const { return dir_.path() / "config" / "TIDELNK.INI"; }
  std::string IniText() const {
    std::ifstream in(Ini());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // True once the settings file holds `line`, within five seconds.
  bool IniComesToHold(const std::string& line) const {
    for (int i = 0; i < 50; ++i) {
      if (IniText().find(line) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  TempFolder dir_{"tidelnk-gui-"};
};

constexpr const char* ConfigCaption = "Configure Organiser Comms";

TEST_F(LibraryGui, ConfigurationDialogOpensWithTheFileAndEveryChoiceTakesEffectAtOnce) {
  SimProcess sim(TIDELNK_SIM_PATH, dir_.path() / "organiser", {"--unpaced"});
  ::setenv("TIDELNK_COM3", sim.device().c_str(), 1);
  ::setenv("TIDELNK_COM4", (dir_.path() / "no-such-device").c_str(), 1);
  std::ofstream(Ini()) << "[I/O]\nComPort=2\n[Organizer]\nOrganizerModel=0\n";

  // The arrow of a combo box (the first, the model; the second, the port) opens its list
  // on the item selected; Up and Down move, Return picks.
  const auto pick = [this](int box, const char* keys) {
    return ClickOn(ConfigCaption, GTK_TYPE_COMBO_BOX, {}, box, 0.95) && x().Key(keys);
  };
  Play(
      [&] {
        const std::string window = x().FindWindow(ConfigCaption);
        if (window.empty()) return false;
        EXPECT_TRUE(x().Screenshot(window, Screenshots(), "config"));
        // "ZR 5000 Zaurus", one above "IQ or ZQ with IR Port": in memory only.
        if (!pick(0, "Up Return")) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_NE(IniText().find("OrganizerModel=0"), std::string::npos) << "a model reaches the file only later";
        // "Com 3": saved and reopened at once, the model going with it.
        if (!pick(1, "Down Return")) return false;
        EXPECT_TRUE(IniComesToHold("ComPort=3"));
        EXPECT_NE(IniText().find("OrganizerModel=1"), std::string::npos);
        // "Com 4", a device that is not there: the dialog says why beside the port.
        if (!pick(1, "Down Return")) return false;
        EXPECT_TRUE(IniComesToHold("ComPort=4"));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_TRUE(x().Screenshot(window, Screenshots(), "config-port-problem"));
        if (!pick(1, "Up Return")) return false;
        EXPECT_TRUE(IniComesToHold("ComPort=3"));
        // Return in the port's edit presses Ok, the default button.
        return ClickOn(ConfigCaption, GTK_TYPE_ENTRY, {}, 1) && x().Key("Return") && x().WindowGone(ConfigCaption);
      },
      [] { IRSHOWCONFIG(); },
      [&] {
        // A list left open takes the first click: Esc closes it.
        const std::string window = x().FindWindow(ConfigCaption, 1000);
        if (!window.empty() && x().Key("Escape")) ClickOn(ConfigCaption, GTK_TYPE_BUTTON, "Ok");
      });
  EXPECT_EQ(IRGETMODEL(), 1);
  EXPECT_NE(IniText().find("OrganizerModel=1"), std::string::npos) << "Ok saves the settings";
  EXPECT_NE(IniText().find("ComPort=3"), std::string::npos);
  EXPECT_EQ(IRONLINE(), 1) << "the link is open on COM3, where the sim answers";
}

TEST_F(LibraryGui, ConfigurationDialogShowsAMissingDeviceAndKeepsADeviceTypedForThePort) {
  SimProcess sim(TIDELNK_SIM_PATH, dir_.path() / "organiser", {"--unpaced"});
  const std::string gone = (dir_.path() / "ttyUSB9").string();
  std::ofstream(Ini()) << "[I/O]\nComPort=2\n[Organizer]\nOrganizerModel=0\n[Devices]\nCOM2=" << gone << "\n";
  // The texts of the port's and the device's edits, and whether the window says that the
  // device is missing.
  struct Shown {
    std::string first, second;
    bool missing = false;
  };
  const auto edits = [this] {
    Shown shown;
    (void)probe().OnGtkThread([&] {
      GtkWidget* window = GtkProbe::Window(ConfigCaption);
      if (window != nullptr) {
        for (const std::string& text : GtkProbe::Texts(window)) shown.missing |= text.rfind("Missing: ", 0) == 0;
      }
      GtkWidget* port = window != nullptr ? GtkProbe::Find(window, GTK_TYPE_COMBO_BOX, {}, 1) : nullptr;
      GtkWidget* device = window != nullptr ? GtkProbe::Find(window, GTK_TYPE_COMBO_BOX, {}, 2) : nullptr;
      if (port != nullptr) shown.first = gtk_entry_get_text(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(port))));
      if (device != nullptr) shown.second = gtk_entry_get_text(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(device))));
    });
    return shown;
  };
  Shown at_first, after;
  Play(
      [&] {
        const std::string window = x().FindWindow(ConfigCaption);
        if (window.empty()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_TRUE(x().Screenshot(window, Screenshots(), "config-device-missing"));
        at_first = edits();
        // The sim's device typed over the missing one; Return enters it (and does not
        // press Ok).
        if (!ClickOn(ConfigCaption, GTK_TYPE_COMBO_BOX, {}, 2, 0.3) || !x().Key("ctrl+a") || !x().Type(sim.device()) ||
            !x().Key("Return")) {
          return false;
        }
        EXPECT_TRUE(IniComesToHold("COM2=" + sim.device() + "\n"));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(x().FindWindow(ConfigCaption, 1000).empty()) << "still up";
        after = edits();
        EXPECT_TRUE(x().Screenshot(window, Screenshots(), "config-device"));
        return ClickOn(ConfigCaption, GTK_TYPE_BUTTON, "Ok") && x().WindowGone(ConfigCaption);
      },
      [] { IRSHOWCONFIG(); },
      [&] {
        const std::string window = x().FindWindow(ConfigCaption, 1000);
        if (!window.empty() && x().Key("Escape")) ClickOn(ConfigCaption, GTK_TYPE_BUTTON, "Ok");
      });
  EXPECT_EQ(at_first.first, "Com 2  " + gone + "  (missing)");
  EXPECT_EQ(at_first.second, gone);
  EXPECT_TRUE(at_first.missing) << "said beside the device, which the port's box is too narrow to show whole";
  EXPECT_EQ(after.first, "Com 2  " + sim.device()) << "there now";
  EXPECT_EQ(after.second, sim.device());
  EXPECT_FALSE(after.missing);
  EXPECT_EQ(IRONLINE(), 1) << "the link is open on COM2, whose device is the sim's";
}

TEST_F(LibraryGui, ReceiveDialogsCancelStopsARunningTransfer) {
  const std::filesystem::path root = dir_.path() / "organiser";
  std::filesystem::create_directories(root);
  // Some 40 s of blocks at the line's 9600 baud.
  std::string big(36 * 1024, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7 + i / 512) & 0xFF);
  std::ofstream(root / "BIG.BIN", std::ios::binary) << big;
  SimProcess sim(TIDELNK_SIM_PATH, root, {});
  ::setenv("TIDELNK_COM1", sim.device().c_str(), 1);
  ASSERT_EQ(IROPEN(), 1);

  int16_t result = -1;
  Play(
      [&] {
        const std::string window = x().FindWindow("Waiting ...");
        if (window.empty()) return false;
        // The wait counts its seconds, though nothing else changes.
        bool counted = false;
        for (int i = 0; i < 50 && !counted; ++i) {
          (void)probe().OnGtkThread([&] {
            GtkWidget* waiting = GtkProbe::Window("Waiting ...");
            if (waiting == nullptr) return;
            // A second or more: a loaded machine may draw the first second late, or never.
            for (const std::string& text : GtkProbe::Texts(waiting)) {
              const size_t digits = text.find_first_not_of("0123456789");
              counted |= digits > 0 && digits != std::string::npos && text.compare(digits, 22, " s  Start the transfer") == 0 &&
                         std::stoi(text.substr(0, digits)) >= 1;
            }
          });
          if (!counted) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_TRUE(counted) << "the window shows the seconds of the wait";
        EXPECT_TRUE(x().Screenshot(window, Screenshots(), "receive-waiting"));
        EXPECT_EQ(sim.Control("push BIG.BIN").rfind("ok", 0), 0u);
        for (int i = 0; i < 150 && g_blocks_received < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_GE(g_blocks_received.load(), 3) << "the transfer is running";
        EXPECT_TRUE(x().Screenshot(window, Screenshots(), "receive-transfer"));
        return ClickOn("Waiting ...", GTK_TYPE_BUTTON, "Cancel");
      },
      [&] { result = IRGET((dir_.path() / "got.bin").c_str()); }, [] { IRCANCEL(); });
  EXPECT_EQ(result, 0) << "a cancelled transfer";
  EXPECT_GE(g_cancels_sent.load(), 1) << "CAN tells the organiser";
  EXPECT_LT(g_blocks_received.load(), 60) << "stopped long before its 72 blocks";
  EXPECT_TRUE(x().WindowGone("Waiting ..."));
}

}  // namespace
}  // namespace tidelnk::test
