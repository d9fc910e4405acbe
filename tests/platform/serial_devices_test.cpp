// The serial ports that are there, over a made-up /dev and /sys: a USB adaptor
// with two stable names, a built-in port, a placeholder 8250 port and a virtual
// terminal, of which the last two are no ports to offer; and whether a device
// named by a path is there.
#include "platform/serial_devices.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/made_up_tree.h"
#include "support/temp_folder.h"

namespace tidelnk::platform {
namespace {
namespace fs = std::filesystem;

using test::MakeLink;
using test::WriteLine;

// A tty in sysfs: its class entry, with a device behind it unless it is virtual.
void Tty(const fs::path& sys, const std::string& name, const std::string& type) {
  const fs::path node = sys / "devices" / name / "tty" / name;
  fs::create_directories(node);
  if (!type.empty()) {
    WriteLine(node / "type", type);
    MakeLink(node / "device", "../..");
  }
  MakeLink(sys / "class/tty" / name, fs::path("../../devices") / name / "tty" / name);
}

TEST(SerialDevices, OffersTheHardwarePortsByTheirStableNamesAndDevices) {
  test::TempFolder root;
  const fs::path dev = root.path() / "dev";
  const fs::path sys = root.path() / "sys";
  Tty(sys, "ttyUSB0", "4");
  Tty(sys, "ttyS0", "4");
  Tty(sys, "ttyS1", "0");  // a placeholder: no UART behind it
  Tty(sys, "tty1", "");    // a virtual terminal
  Tty(sys, "ttyUSB1", "4");  // known to sysfs, but not under /dev (yet)
  for (const char* name : {"ttyUSB0", "ttyS0", "ttyS1", "tty1"}) WriteLine(dev / name, "");
  MakeLink(dev / "serial/by-id/usb-Prolific_USB-Serial_Controller-if00-port0", "../../ttyUSB0");
  MakeLink(dev / "serial/by-id/usb-FTDI_FT232R-if00-port0", "../../ttyUSB0");

  const std::vector<SerialDevice> found = FindSerialDevices(dev.string(), sys.string());
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].device, (dev / "ttyS0").string());
  EXPECT_TRUE(found[0].stable_names.empty());
  EXPECT_EQ(found[1].device, (dev / "ttyUSB0").string());
  EXPECT_EQ(found[1].stable_names,
            (std::vector<std::string>{(dev / "serial/by-id/usb-FTDI_FT232R-if00-port0").string(),
                                      (dev / "serial/by-id/usb-Prolific_USB-Serial_Controller-if00-port0").string()}));

  EXPECT_TRUE(FindSerialDevices((root.path() / "none").string(), (root.path() / "none").string()).empty())
      << "folders that cannot be read offer nothing";
}

TEST(SerialDevices, ADeviceIsThereWhenItsPathLeadsToSomething) {
  test::TempFolder root;
  WriteLine(root.path() / "ttyUSB0", "");
  MakeLink(root.path() / "by-id-port0", "ttyUSB0");
  MakeLink(root.path() / "by-id-gone", "ttyUSB9");
  const struct {
    std::string path;
    bool there;
  } cases[] = {
      {(root.path() / "ttyUSB0").string(), true},
      {(root.path() / "by-id-port0").string(), true},
      {(root.path() / "by-id-gone").string(), false},
      {(root.path() / "ttyUSB1").string(), false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(DeviceExists(c.path), c.there) << c.path;
}

}  // namespace
}  // namespace tidelnk::platform
