// What the tool says about a port that cannot be used: the device found in the
// library's line, and the ports named when the device does not exist or is an
// empty built-in slot.
#include <gtest/gtest.h>

#include <cerrno>

#include "port_messages.h"

namespace tidelnk::cli {
namespace {

// The words before the device vary in number ("cannot open", "cannot use as a serial port"), so
// its place in the line cannot be counted in words.
TEST(PortMessages, FindsTheDeviceInTheLibrarysLine) {
  EXPECT_EQ(DeviceInPortError("cannot open /dev/ttyUSB0: Permission denied"), "/dev/ttyUSB0");
  EXPECT_EQ(DeviceInPortError("cannot use as a serial port /dev/null: Inappropriate ioctl for device"), "/dev/null");
  // by-path names hold colons; the reason follows the last ": ".
  EXPECT_EQ(DeviceInPortError("cannot lock /dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0: Device or "
                              "resource busy"),
            "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0");
  // Without a line there is no device, and the answer is empty.
  EXPECT_EQ(DeviceInPortError(""), "");
}

// The answer to ENOENT depends on the list of ports handed in, so the same problem is explained
// once with two ports and once with none.
TEST(PortMessages, AMissingDeviceNamesThePortsThereAre) {
  SerialPortInfo usb;
  usb.device = "/dev/ttyUSB0";
  // A port with a by-id name is listed under that name instead of /dev/ttyUSB0, with its
  // description in brackets. The built-in port has neither and appears as its bare device.
  usb.by_id = {"/dev/serial/by-id/usb-FTDI_FT232R-if00-port0"};
  usb.description = "USB 0403:6001 FTDI FT232R";
  SerialPortInfo builtin;
  builtin.device = "/dev/ttyS0";
  // The source and the COM number are left out here and keep their defaults; the last test sets
  // them.
  const PortProblem missing{ENOENT, "cannot open /dev/ttyUSB3: No such file or directory", "/dev/ttyUSB3", ""};

  const std::string with_ports = ExplainOpenFailure(missing, {usb, builtin});
  EXPECT_NE(with_ports.find("There is no device /dev/ttyUSB3"), std::string::npos) << with_ports;
  EXPECT_NE(with_ports.find("/dev/serial/by-id/usb-FTDI_FT232R-if00-port0 (USB 0403:6001 FTDI FT232R); /dev/ttyS0."),
            std::string::npos)
      << with_ports;

  const std::string without = ExplainOpenFailure(missing, {});
  EXPECT_NE(without.find("No serial ports were found"), std::string::npos) << without;
}

// Both problems carry EIO, and the device makes the difference: ttyS3 is told as an empty slot,
// ttyUSB0 as an adaptor to plug in again.
TEST(PortMessages, AnEmptyBuiltInSlotSaysSoAndNamesThePortsButAnAdaptorIsToBeReplugged) {
  SerialPortInfo usb;
  // No by-id name this time, so the list must fall back on the device itself.
  usb.device = "/dev/ttyUSB0";
  const PortProblem slot{EIO, "cannot open /dev/ttyS3: Input/output error", "/dev/ttyS3", ""};
  const std::string empty_slot = ExplainOpenFailure(slot, {usb});
  EXPECT_NE(empty_slot.find("/dev/ttyS3 is an empty slot"), std::string::npos) << empty_slot;
  EXPECT_NE(empty_slot.find("Serial ports here: /dev/ttyUSB0."), std::string::npos) << empty_slot;
  // A built-in slot has no plug to pull, so the adaptor's advice must not slip into its message.
  EXPECT_EQ(empty_slot.find("plug it in again"), std::string::npos) << empty_slot;

  const PortProblem adaptor{EIO, "cannot open /dev/ttyUSB0: Input/output error", "/dev/ttyUSB0", ""};
  EXPECT_NE(ExplainOpenFailure(adaptor, {usb}).find("plug it in again"), std::string::npos);
}

// How to choose another device depends on where the failed one came from: the option, the
// environment variable, the settings file or the default. Each row gives a source, an error and a
// phrase that the message must hold.
TEST(PortMessages, AnotherDeviceIsChosenAsTheOneThatFailedWas) {
  const struct {
    DeviceSource source;
    int error;
    const char* said;
  } cases[] = {
      {DeviceSource::Option, ENOENT, "check the path, or give another with --device PATH."},
      {DeviceSource::Environment, ENOENT, "set TIDELNK_COM2 to another (or unset it)."},
      {DeviceSource::SettingsFile, ENOENT, "which the settings file names for COM2: plug in its adaptor, or choose "
                                           "another with `tidelnk config --device PATH`"},
      {DeviceSource::SettingsFile, ENOTTY, "is not a serial port: choose a serial device with `tidelnk config"},
      {DeviceSource::Default, EACCES, "No device is configured for the organiser: /dev/ttyX9 was only the default, "
                                      "and you may not open it (cannot open /dev/ttyX9: Permission denied). Choose "
                                      "the organiser's port with `tidelnk config --device PATH`"},
      {DeviceSource::Default, EIO, "was only the default, and no serial chip answers behind it."},
  };
  for (const auto& c : cases) {
    // The text says "Permission denied" in each row, whatever the error number, so the rows with
    // ENOENT, ENOTTY and EIO pass only if the advice follows the number. The 2 is the COM number,
    // seen again in TIDELNK_COM2 and "for COM2".
    const PortProblem problem{c.error, "cannot open /dev/ttyX9: Permission denied", "/dev/ttyX9", "dialout",
                              c.source, 2};
    // The list of ports is empty, so the expected phrase must come from the problem itself.
    const std::string said = ExplainOpenFailure(problem, {});
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    // The problem names the group dialout in these rows too, and one of them fails with EACCES,
    // yet the advice to join a group must stay out.
    if (c.source == DeviceSource::Default) {
      EXPECT_EQ(said.find("usermod"), std::string::npos) << "no group to join for a default nobody chose: " << said;
    }
  }
}

}  // namespace
}  // namespace tidelnk::cli
