/*
 * Turns a serial port failure into a sentence that names the cause and the next step. For a port
 * that did not open, the source of the device choice comes first: a default device gets the advice
 * to configure one, whatever the error. Otherwise the error number selects the cause, and the
 * source selects how another device is to be chosen, so that the advice matches the way the failed
 * one was given. Some answers end with the ports found, to choose from.
 */
#include "port_messages.h"

#include <cerrno>

namespace tidelnk::cli {
namespace {

// Starts with a blank because it is appended to a finished sentence.
std::string PortsList(const std::vector<SerialPortInfo>& ports) {
  if (ports.empty()) {
    return " " + NoPortsFound();
  }
  std::string text = " Serial ports here:";
  for (size_t i = 0; i < ports.size(); ++i) {
    const SerialPortInfo& port = ports[i];
    // The first by-id path is preferred to the device path where there is one, since it stays with
    // the adaptor when the device numbers change.
    text += (i == 0 ? " " : "; ") + (port.by_id.empty() ? port.device.string() : port.by_id.front().string());
    if (!port.description.empty()) text += " (" + port.description + ")";
  }
  return text + ".";
}

// /dev/ttyS0, /dev/ttyS1, ...: the ports of the machine itself.
bool IsBuiltInPort(const std::string& device) {
  const std::string prefix = "/dev/ttyS";
  // The length test is needed because a bare "/dev/ttyS" has nothing after the prefix, and the
  // digit search would then find no wrong character. "/dev/ttyS0" passes; "/dev/ttyUSB0" fails at
  // the prefix and "/dev/ttySAC0" at its "A".
  return device.size() > prefix.size() && device.rfind(prefix, 0) == 0 &&
         device.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
}

// How to choose another device, as the one that failed was chosen.
std::string ChooseAnother(const PortProblem& problem, const std::string& what) {
  // A device from the option or the environment is changed in that same place; the other sources
  // share the advice below, which stores a choice in the settings.
  switch (problem.source) {
    case DeviceSource::Option:
      return "give " + what + " with --device PATH";
    case DeviceSource::Environment:
      return "set TIDELNK_COM" + std::to_string(problem.port) + " to " + what + " (or unset it)";
    case DeviceSource::SettingsFile:
    case DeviceSource::Default:
      break;
  }
  return "choose " + what + " with `tidelnk config --device PATH` (or give one for this run with --device PATH)";
}

// The default device, which nobody chose, cannot be used: the cause is the missing choice.
std::string NoDeviceChosen(const PortProblem& problem, const std::string& device,
                           const std::vector<SerialPortInfo>& ports) {
  std::string cause;
  switch (problem.error) {
    case ENOENT:
    case ENODEV:
    case ENXIO: cause = "it does not exist here"; break;
    case EACCES:
    case EPERM: cause = "you may not open it (" + problem.text + ")"; break;
    case EBUSY: cause = "it is in use by another program"; break;
    case ENOTTY: cause = "it is not a serial port"; break;
    case EIO: cause = "no serial chip answers behind it"; break;
    // An error without a text falls back to the device's name, so that the brackets are not empty.
    default: cause = "it cannot be used (" + (problem.text.empty() ? device : problem.text) + ")"; break;
  }
  return "No device is configured for the organiser: " + device + " was only the default, and " + cause +
         ". Choose the organiser's port with `tidelnk config --device PATH`; `tidelnk ports` lists the serial ports." +
         PortsList(ports);
}

}  // namespace

// Takes the path from the first "/" that follows a blank up to the last ": ", so a path that
// itself holds ": " stays whole. In "Cannot open /dev/ttyUSB0: No such device" the blank is at 11
// and the colon at 24, which gives the 12 characters of /dev/ttyUSB0. Without a ": " behind the
// path the rest of the text is taken; without " /" the result is empty.
std::string DeviceInPortError(const std::string& text) {
  const size_t start = text.find(" /");
  if (start == std::string::npos) return {};
  const size_t end = text.rfind(": ");
  return text.substr(start + 1, end != std::string::npos && end > start ? end - start - 1 : std::string::npos);
}

std::string ExplainOpenFailure(const PortProblem& problem, const std::vector<SerialPortInfo>& ports) {
  const std::string device = problem.device.empty() ? std::string("the serial port") : problem.device;
  // Must come before the switch, whose answers speak of a device that somebody chose.
  if (problem.source == DeviceSource::Default) return NoDeviceChosen(problem, device, ports);
  switch (problem.error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      // The user may not remember what the settings file holds, so this answer says where the path
      // came from and for which COM number.
      if (problem.source == DeviceSource::SettingsFile) {
        return "There is no device " + device + ", which the settings file names for COM" +
               std::to_string(problem.port) + ": plug in its adaptor, or " + ChooseAnother(problem, "another") + "." +
               PortsList(ports);
      }
      return "There is no device " + device + ": check the path, or " + ChooseAnother(problem, "another") + "." +
             PortsList(ports);
    case EACCES:
    case EPERM:
      return "No permission to use " + device + (problem.group.empty() ? "" : ", which belongs to the group " + problem.group) +
             ": " + AccessAdvice(problem.group) + ".";
    case EBUSY:
      return device + " is in use by another program: close that program, or, if nothing of yours uses the port, "
             "stop the modem manager that may be probing it (`sudo systemctl stop ModemManager`).";
    case ENOTTY:
      return device + " is not a serial port: " + ChooseAnother(problem, "a serial device") +
             " (`tidelnk ports` lists them).";
    case EIO:
      // A built-in port number without a UART behind it opens with EIO: no adaptor to replug.
      if (IsBuiltInPort(device)) {
        return device + " is an empty slot: no serial chip answers behind it (" + problem.text + "); " +
               ChooseAnother(problem, "the port the organiser is on") + "." + PortsList(ports);
      }
      return device + " does not respond (" + problem.text + "): unplug the adaptor, plug it in again and retry.";
    default:
      return "The serial port cannot be used (" + (problem.text.empty() ? device : problem.text) +
             "): check the device with `tidelnk ports`.";
  }
}

// The port had already opened, so the choice of device is not questioned: the advice is about
// adaptor and cable, whatever the error number.
std::string ExplainLostPort(const PortProblem& problem) {
  const std::string device = problem.device.empty() ? std::string("The serial port") : problem.device;
  return device + " went away during the exchange (" + problem.text +
         "): check that the adaptor is plugged in and the cable is firm, then run the command again.";
}

}  // namespace tidelnk::cli
