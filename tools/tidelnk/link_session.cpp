#include "link_session.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "packet_trace.h"
#include "port_messages.h"
#include "serial_ports.h"
#include "tidelnk/tidelnk.h"
#include "tidelnk/tidelnk_ext.h"

namespace tidelnk::cli {
namespace {

constexpr int ZrModel = 1;
constexpr int IqModel = 0;

PortProblem CurrentPortProblem(const std::string& known_device) {
  PortProblem problem;
  char text[512];
  problem.error = IRPORTERROR(text, sizeof text);
  problem.text = text;
  problem.device = known_device.empty() ? DeviceInPortError(problem.text) : known_device;
  if (!problem.device.empty()) problem.group = GroupOf(problem.device);
  return problem;
}

void PrintTrace(int16_t direction, const uint8_t* bytes, uint16_t count, uint8_t, void*) {
  const auto way = direction == 0 ? TraceDirection::ToOrganiser : TraceDirection::FromOrganiser;
  for (const std::string& line : DescribeTraffic(way, {bytes, count})) {
    std::fprintf(stderr, "tidelnk: trace %s\n", line.c_str());
  }
}

}  // namespace

std::string ModelName(int model) {
  if (model == ZrModel) return "zr5000 (ZR-5000 Zaurus)";
  if (model == IqModel) return "iq (IQ or ZQ with an IR port)";
  return std::to_string(model) + " (no model chosen)";
}

std::optional<int16_t> ParseModel(const std::string& text) {
  if (text == "zr5000" || text == "zr-5000" || text == "zr") return ZrModel;
  if (text == "iq" || text == "zq") return IqModel;
  try {
    size_t used = 0;
    const long value = std::stol(text, &used);
    if (used == text.size() && value >= INT16_MIN && value <= INT16_MAX) return static_cast<int16_t>(value);
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

LinkSession::LinkSession(const Tool& tool, LinkNeeds needs) : tool_(tool), device_(tool.options.device) {
  if (tool.options.trace) IRSETTRACE(PrintTrace, nullptr);
  try {
    Open(needs);
  } catch (...) {
    Close();
    throw;
  }
}

void LinkSession::Open(LinkNeeds needs) {
  const Tool& tool = tool_;
  if (IROPEN() != 1) {
    const PortProblem problem = CurrentPortProblem(device_);
    device_ = problem.device;
    if (needs.port) throw CommandFailure(ExitPort, ExplainOpenFailure(problem, ListSerialPorts()));
    tool.Detail("the serial port is not open (" + problem.text + "); the settings are read all the same");
  }
  if (needs.model) {
    const int model = Model();
    if (model != ZrModel && model != IqModel) {
      throw CommandFailure(ExitUsage,
                           "No organiser model is chosen: choose it with `tidelnk config --model zr5000` (ZR-5000 "
                           "Zaurus) or `tidelnk config --model iq` (IQ and ZQ models).");
    }
  }
  if (needs.answer) {
    tool.Detail("calling the organiser on " + Device() + " ...");
    int16_t answered = 0;
    {
      EndAtOnceScope nothing_to_cancel;
      answered = IRONLINE();
    }
    if (answered != 1) Expect(answered, {});
    tool.Detail("the organiser answers");
  }
}

LinkSession::~LinkSession() { Close(); }

void LinkSession::Close() const {
  (void)IRCLOSE();
  if (tool_.options.trace) IRSETTRACE(nullptr, nullptr);
}

int16_t LinkSession::Model() const { return IRGETMODEL(); }

std::string LinkSession::Device() const { return device_.empty() ? std::string("its serial port") : device_; }

void LinkSession::Expect(int16_t result, const Sentences& say) const {
  if (result == 1) return;
  if (Interrupted()) throw CommandFailure(ExitCancelled, "Cancelled.");
  const PortProblem problem = CurrentPortProblem(device_);
  if (problem.error != 0) throw CommandFailure(ExitPort, ExplainLostPort(problem));
  switch (result) {
    case 0:
      if (say.failed.empty()) {
        throw CommandFailure(ExitNoAnswer,
                             "The organiser does not answer on " + Device() +
                                 ": check that it is switched on and waiting for the PC link, that the cable or "
                                 "infrared adaptor is on this port (`tidelnk ports`), and that nothing else is "
                                 "talking to it.");
      }
      throw CommandFailure(ExitFailed, say.failed);
    case 2:
      throw CommandFailure(ExitLocalFile, say.file_problem.empty()
                                              ? "A local file cannot be opened or created: check the path."
                                              : say.file_problem);
    case 3:
      throw CommandFailure(ExitUsage, say.out_of_range.empty()
                                          ? "An argument is out of range for the library: check the command line."
                                          : say.out_of_range);
    default:
      throw CommandFailure(ExitFailed, "The library gave the unknown result " + std::to_string(result) + ".");
  }
}

void LinkSession::Connect() const {
  tool_.Detail("connecting: reading the organiser's status");
  Expect(IRCONNECT(),
         {.failed = "The organiser did not let the link in: if it is locked, unlock it with `tidelnk password` (or "
                    "answer the password prompt), then try again.",
          .file_problem = "No scratch file can be made: check that $TMPDIR (or /tmp) is writable."});
}

}  // namespace tidelnk::cli
