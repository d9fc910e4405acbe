// The serial ports listing, over a made-up /dev and /sys: a USB adaptor with its
// by-id name and descriptors, a built-in port, a placeholder 8250 port and a
// virtual terminal, of which the last two are left out.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "serial_ports.h"
#include "support/made_up_tree.h"
#include "support/temp_folder.h"

namespace tidelnk::cli {
namespace {
namespace fs = std::filesystem;

using test::MakeLink;
using test::WriteLine;

// Builds two folder trees afresh for each test and checks, field by field, the ports that
// ListSerialPorts finds in them. The links under sys/class/tty lead to the device folders, and
// from three of those a device link leads on to the hardware above, where the USB descriptors or
// the driver link are found. The advice for a port's group is checked apart, as it needs no tree.
class SerialPorts : public testing::Test {
 protected:
  void SetUp() override {
    const fs::path usb = sys_ / "devices/pci0/usb1/1-1";
    for (const auto& [name, value] : {std::pair{"idVendor", "067b"}, {"idProduct", "2303"},
                                      {"manufacturer", "Prolific Technology Inc."},
                                      {"product", "USB-Serial Controller"}, {"serial", "A1B2"}}) {
      WriteLine(usb / name, value);
    }
    const fs::path usb_port = usb / "1-1:1.0/ttyUSB0";
    fs::create_directories(usb_port / "tty/ttyUSB0");
    // A relative link counts from the folder that holds it: three steps up from tty/ttyUSB0 under
    // the port is 1-1:1.0, so device leads back to the port folder, two levels below the
    // descriptors.
    MakeLink(usb_port / "tty/ttyUSB0/device", "../../../ttyUSB0");
    MakeLink(sys_ / "class/tty/ttyUSB0", "../../devices/pci0/usb1/1-1/1-1:1.0/ttyUSB0/tty/ttyUSB0");

    const fs::path builtin = sys_ / "devices/pnp0/00:01";
    WriteLine(builtin / "tty/ttyS0/type", "4");
    fs::create_directories(sys_ / "bus/pnp/drivers/serial");
    MakeLink(builtin / "driver", "../../../bus/pnp/drivers/serial");
    MakeLink(builtin / "tty/ttyS0/device", "../..");
    MakeLink(sys_ / "class/tty/ttyS0", "../../devices/pnp0/00:01/tty/ttyS0");

    const fs::path placeholder = sys_ / "devices/platform/serial8250";
    // Type 0 and the lack of a driver link set the placeholder apart from ttyS0, which has type 4
    // and a driver.
    WriteLine(placeholder / "tty/ttyS1/type", "0");
    MakeLink(placeholder / "tty/ttyS1/device", "../..");
    MakeLink(sys_ / "class/tty/ttyS1", "../../devices/platform/serial8250/tty/ttyS1");

    fs::create_directories(sys_ / "devices/virtual/tty/tty1");
    MakeLink(sys_ / "class/tty/tty1", "../../devices/virtual/tty/tty1");

    // These are ordinary files, so a listing that insisted on real device nodes would find nothing
    // here.
    for (const char* name : {"ttyUSB0", "ttyS0", "ttyS1", "tty1"}) WriteLine(dev_ / name, "");
    MakeLink(dev_ / "serial/by-id/usb-Prolific_Technology_Inc._USB-Serial_Controller-if00-port0", "../../ttyUSB0");
  }

  // Declared first because dev_ and sys_ are initialised from its path, in the order of
  // declaration.
  test::TempFolder root_;
  fs::path dev_ = root_.path() / "dev";
  fs::path sys_ = root_.path() / "sys";
};

TEST_F(SerialPorts, ListsHardwarePortsWithTheirStableNamesAndDescriptions) {
  const std::vector<SerialPortInfo> ports = ListSerialPorts(dev_, sys_);
  // A wrong count ends the test here, since the lines below index ports[0] and ports[1].
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(ports[0].device, dev_ / "ttyS0");
  EXPECT_EQ(ports[0].description, "built-in port (pnp, driver serial)");
  EXPECT_TRUE(ports[0].by_id.empty());
  EXPECT_EQ(ports[1].device, dev_ / "ttyUSB0");
  EXPECT_EQ(ports[1].description, "USB 067b:2303 Prolific Technology Inc. USB-Serial Controller, serial A1B2");
  ASSERT_EQ(ports[1].by_id.size(), 1u);
  // The link's own path is expected, not the ttyUSB0 it points to.
  EXPECT_EQ(ports[1].by_id[0], dev_ / "serial/by-id/usb-Prolific_Technology_Inc._USB-Serial_Controller-if00-port0");
}

TEST(PortAccess, NamesTheGroupAndTheCommandThatGrantsIt) {
  EXPECT_EQ(AccessAdvice("dialout"),
            "add yourself to the group dialout with `sudo usermod -aG dialout $USER`, then log out and in again (the "
            "group counts from a new login)");
  // Joining root's group is no advice to give.
  EXPECT_EQ(AccessAdvice("root"), "ask the administrator for read and write access to it");
}

}  // namespace
}  // namespace tidelnk::cli
