/*
 * Turns a failed open or a lost port into the one message the user reads. The error number in a
 * PortProblem picks the wording, and its device, group and text fill in the details, each of which
 * may be empty. DeviceInPortError can recover the path from the library's error line when nothing
 * else gives it. Nothing here touches a device: the list of ports comes from the caller, and
 * advice on access from AccessAdvice.
 */
#include "port_messages.h"

#include <cerrno>

namespace tidelnk::cli {
namespace {

// The result starts with a blank and ends with a full stop, so it must follow a finished sentence.
std::string PortsList(const std::vector<SerialPortInfo>& ports) {
  if (ports.empty()) {
    return " No serial ports were found: plug in the adaptor (USB adaptors appear as /dev/ttyUSB0 or /dev/ttyACM0).";
  }
  std::string text = " Serial ports here:";
  for (size_t i = 0; i < ports.size(); ++i) {
    const SerialPortInfo& port = ports[i];
    // The by-id name is preferred because it stays the same when an adaptor comes back under
    // another ttyUSB number.
    text += (i == 0 ? " " : "; ") + (port.by_id.empty() ? port.device.string() : port.by_id.front().string());
    if (!port.description.empty()) text += " (" + port.description + ")";
  }
  return text + ".";
}

// /dev/ttyS0, /dev/ttyS1, ...: the ports of the machine itself.
bool IsBuiltInPort(const std::string& device) {
  const std::string prefix = "/dev/ttyS";
  // The size test turns away a bare "/dev/ttyS", in which the digit search would find nothing
  // wrong; /dev/ttySAC0 fails at its "A".
  return device.size() > prefix.size() && device.rfind(prefix, 0) == 0 &&
         device.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
}

}  // namespace

std::string DeviceInPortError(const std::string& text) {
  const size_t start = text.find(" /");
  if (start == std::string::npos) return {};
  const size_t end = text.rfind(": ");
  // In "cannot open /dev/ttyUSB0: Permission denied" the blank is at 11 and the colon at 24, so 12
  // characters are taken from 12 on. Without a reason behind the path, the rest of the text is
  // taken.
  return text.substr(start + 1, end != std::string::npos && end > start ? end - start - 1 : std::string::npos);
}

std::string ExplainOpenFailure(const PortProblem& problem, const std::vector<SerialPortInfo>& ports) {
  const std::string device = problem.device.empty() ? std::string("the serial port") : problem.device;
  switch (problem.error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return "There is no device " + device + ": check the path, or give another with --device PATH." +
             PortsList(ports);
    case EACCES:
    case EPERM:
      return "No permission to use " + device + (problem.group.empty() ? "" : ", which belongs to the group " + problem.group) +
             ": " + AccessAdvice(problem.group) + ".";
    case EBUSY:
      return device + " is in use by another program: close that program, or, if nothing of yours uses the port, "
             "stop the modem manager that may be probing it (`sudo systemctl stop ModemManager`).";
    case ENOTTY:
      return device + " is not a serial port: give a serial device with --device PATH (`tidelnk ports` lists them).";
    case EIO:
      // A built-in port number without a UART behind it opens with EIO: no adaptor to replug.
      if (IsBuiltInPort(device)) {
        return device + " is an empty slot: no serial chip answers behind it (" + problem.text +
               "); give the port the organiser is on with --device PATH." + PortsList(ports);
      }
      return device + " does not respond (" + problem.text + "): unplug the adaptor, plug it in again and retry.";
    // Also takes -1, a failure that came without an error number.
    default:
      return "The serial port cannot be used (" + (problem.text.empty() ? device : problem.text) +
             "): check the device with `tidelnk ports`.";
  }
}

std::string ExplainLostPort(const PortProblem& problem) {
  const std::string device = problem.device.empty() ? std::string("The serial port") : problem.device;
  return device + " went away during the exchange (" + problem.text +
         "): check that the adaptor is plugged in and the cable is firm, then run the command again.";
}

}  // namespace tidelnk::cli
