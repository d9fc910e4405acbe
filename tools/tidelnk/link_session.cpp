/*
 * Opens the serial link through the library, keeps it for the life of a LinkSession and turns the
 * library's result numbers into CommandFailure with an exit code and advice. The constructor hooks
 * in the traffic callback, opens the port and checks what the command needs; calls to the
 * organiser then go through Talk, and their results through Expect. The callback counts the bytes
 * received in a variable shared by the whole process, which is how silence is told from a bad
 * answer. Settings problems are asked for after the link is closed.
 */
#include "link_session.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "local_files.h"
#include "outside_text.h"
#include "packet_trace.h"
#include "password_file.h"
#include "port_messages.h"
#include "serial_ports.h"
#include "signals.h"
#include "tidelnk/tidelnk.h"
#include "tidelnk/tidelnk_ext.h"

namespace tidelnk::cli {
namespace {

constexpr int ZrModel = 1;
constexpr int IqModel = 0;

// Bytes that came from the organiser since the link was opened: whether it answered at all.
uint64_t g_bytes_from_organiser = 0;
bool g_print_trace = false;

// A device already known wins; otherwise its name is taken from the library's error text, which
// may give none. The group is looked up only for a named device.
PortProblem CurrentPortProblem(const std::string& known_device) {
  PortProblem problem;
  char text[512];
  problem.error = IRPORTERROR(text, sizeof text);
  problem.text = text;
  problem.device = known_device.empty() ? DeviceInPortError(problem.text) : known_device;
  if (!problem.device.empty()) problem.group = GroupOf(problem.device);
  return problem;
}

// `user` is the Tool: each line carries the milliseconds since the run started.
void TIDELNK_CALL OnTraffic(int16_t direction, const uint8_t* bytes, uint16_t count, uint8_t, void* user) {
  constexpr int16_t DriverNote = 2;  // a note of the serial driver, as text
  // Counted before the trace check, because Expect needs the number whether or not a trace is
  // printed.
  if (direction == 1) g_bytes_from_organiser += count;
  if (!g_print_trace) return;
  const auto& tool = *static_cast<const Tool*>(user);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tool.started);
  if (direction == DriverNote) {
    std::fprintf(stderr, "tidelnk: trace %6lld ms note: %s\n", static_cast<long long>(ms.count()),
                 Escaped(std::string_view(reinterpret_cast<const char*>(bytes), count)).c_str());
    return;
  }
  const auto way = direction == 0 ? TraceDirection::ToOrganiser : TraceDirection::FromOrganiser;
  for (const std::string& line : DescribeTraffic(way, {bytes, count})) {
    std::fprintf(stderr, "tidelnk: trace %6lld ms %s\n", static_cast<long long>(ms.count()), line.c_str());
  }
}

// Empty when the library reports no settings error, so callers can test the text alone.
std::string LibrarySettingsError() {
  char text[1024];
  return IRSETTINGSERROR(text, sizeof text) != 0 ? std::string(text) : std::string();
}

// Searching backwards from position 0 can match only at the start, so this is a prefix test.
bool SaysReading(const std::string& text) { return text.rfind("cannot read", 0) == 0; }
// The key of the remembered password may not be used (a key file that others may read).
bool SaysKeyStore(const std::string& text) { return text.rfind("cannot use the key ", 0) == 0; }

const std::string NoAnswerAdvice =
    ": check that it is switched on and waiting for the PC link, that the cable or infrared adaptor is on this port "
    "(`tidelnk ports`), and that nothing else is talking to it.";

}  // namespace

ProgressTitle::ProgressTitle(size_t number, size_t count, const std::string& name) {
  // A run too long to count in 16 bits gives its files' numbers alone.
  constexpr size_t Most = INT16_MAX;
  // File 3 of 5 is passed as 3 and 5. File 3 of 40000 is passed as 3 and 0, as the count is above
  // 32767; file 40000 and a single file are passed as 0 and 0.
  const bool several = count > 1 && number <= Most;
  (void)IRSETPROGRESS(static_cast<int16_t>(several ? number : 0), static_cast<int16_t>(several && count <= Most ? count : 0),
                      name.c_str());
}

ProgressTitle::~ProgressTitle() { (void)IRSETPROGRESS(0, 0, nullptr); }

std::string ModelName(int model) {
  if (model == ZrModel) return "zr5000 (ZR-5000 Zaurus)";
  if (model == IqModel) return "iq (IQ or ZQ with an IR port)";
  // 5 is what the settings file gives when no model was ever chosen.
  constexpr int NeverChosen = 5;
  if (model == NeverChosen) return "no model chosen";
  return "no model chosen (the settings hold " + std::to_string(model) + ")";
}

std::optional<int16_t> ParseModel(const std::string& text) {
  if (text == "zr5000" || text == "1") return ZrModel;
  if (text == "iq" || text == "0") return IqModel;
  return std::nullopt;
}

int16_t ModelArgument(const std::string& text) {
  const auto model = ParseModel(text);
  if (!model) throw CommandFailure(ExitUsage, "\"" + text + "\" is no model: give zr5000 (or 1) or iq (or 0).");
  return *model;
}

// A valid model shows that the settings were good enough. Without one, an unreadable file is told
// here first, since the advice to choose a model would hide the cause.
void ExpectReadableSettings(int model) {
  if (model == ZrModel || model == IqModel) return;
  if (const std::string problem = SettingsProblem(true); !problem.empty()) {
    throw CommandFailure(ExitLocalFile, "The settings file cannot be read (" + problem +
                                            "): make it readable, or move it away to start afresh.");
  }
}

// Splits the library's one error text in two: `reading` true gives only texts that begin with
// "cannot read", false gives the others. Trouble with the password key is in neither and is told
// by the destructor.
std::string SettingsProblem(bool reading) {
  const std::string said = LibrarySettingsError();
  return !SaysKeyStore(said) && SaysReading(said) == reading ? said : std::string();
}

LinkSession::LinkSession(const Tool& tool, LinkNeeds needs) : tool_(tool), device_(tool.options.device) {
  StopIfSignalled();
  KeepSecretsOutOfDumps();  // a connect opens the remembered password
  g_print_trace = tool.options.trace;
  g_bytes_from_organiser = 0;
  // The const is cast away only to fit the library's untyped pointer; OnTraffic turns it back into
  // a const Tool.
  IRSETTRACE(OnTraffic, const_cast<Tool*>(&tool));
  try {
    Open(needs);
  } catch (...) {
    // The destructor does not run when a constructor throws, so the port and the trace hook, which
    // points to the tool, must be released here.
    Close();
    throw;
  }
}

void LinkSession::Open(LinkNeeds needs) {
  // Set before IROPEN so that Close calls IRCLOSE even when the port did not open; a command that
  // needs no port goes on in that state.
  open_ = true;
  int16_t opened = 0;
  {
    const LibraryCallScope opening;
    opened = IROPEN();
  }
  if (opened != 1) {
    PortProblem problem = CurrentPortProblem(device_);
    const ConfiguredDevice chosen = DeviceInForce(tool_);
    problem.source = chosen.source;
    problem.port = chosen.port;
    // Stored before the throw and for the commands that go on without a port, so that later
    // messages name the device the library tried.
    device_ = problem.device;
    if (needs.port) throw CommandFailure(ExitPort, ExplainOpenFailure(problem, ListSerialPorts()));
    tool_.Detail("the serial port is not open (" + problem.text + "); the settings are read all the same");
  }
  if (device_.empty()) device_ = DeviceOfPort(ConfiguredPort());
  if (needs.model) {
    // The order matters: an unreadable settings file must be told before a missing model, which it
    // can cause.
    const int model = Model();
    ExpectReadableSettings(model);
    if (model != ZrModel && model != IqModel) {
      throw CommandFailure(ExitUsage, "No organiser model is chosen: " + std::string(ModelHint) + ".");
    }
  }
}

// After SaveSettings the session is already closed, so nothing is told twice. Problems found here
// are only warned of, as a destructor must not throw.
LinkSession::~LinkSession() {
  if (!open_) return;
  Close();
  if (const std::string problem = SettingsProblem(false); !problem.empty()) {
    tool_.Warn("the settings file cannot be written (" + problem + ")");
  }
  if (const std::string said = LibrarySettingsError(); SaysKeyStore(said)) {
    tool_.Warn(said + "; the remembered password is kept as it was");
  }
}

void LinkSession::Close() {
  if (!open_) return;
  // Cleared first, so a second call does nothing. The trace hook is taken away after IRCLOSE, so
  // that traffic during the closing is still counted and traced.
  open_ = false;
  {
    const LibraryCallScope closing;
    (void)IRCLOSE();
  }
  IRSETTRACE(nullptr, nullptr);
}

// Ends the link: the write error is asked for only after IRCLOSE, and the session cannot talk
// afterwards. Use it where unsaved settings must fail the command, not just give a warning.
void LinkSession::SaveSettings() {
  Close();
  if (const std::string problem = SettingsProblem(false); !problem.empty()) {
    throw CommandFailure(ExitLocalFile, "The settings file cannot be written (" + problem +
                                            "): check TIDELNK_CONFIG_DIR (or ~/.config/tidelnk).");
  }
}

int16_t LinkSession::Model() const { return IRGETMODEL(); }

// Whatever is not the ZR model counts as IQ/ZQ, also when no model is chosen.
CommandSet LinkSession::ModelCommandSet() const { return Model() == ZrModel ? CommandSet::Zr5000 : CommandSet::IqZq; }

std::string LinkSession::Device() const { return device_.empty() ? std::string("its serial port") : device_; }

bool LinkSession::OrganiserAnswered() const { return g_bytes_from_organiser > 0; }

uint64_t LinkSession::BytesFromOrganiser() const { return g_bytes_from_organiser; }

void LinkSession::NoAnswer() const {
  throw CommandFailure(ExitNoAnswer, "The organiser does not answer on " + Device() + NoAnswerAdvice);
}

// Goes from the most to the least deliberate cause: a signal, a Cancel in a dialog, then a lost
// port. It returns when none applies, and the caller then explains the failure itself.
void LinkSession::ExpectNotCancelled() const {
  StopIfSignalled();
  if (IRCANCELLED() == 1) throw CommandFailure(ExitCancelled, "Cancelled.");
  const PortProblem problem = CurrentPortProblem(device_);
  if (problem.error != 0) throw CommandFailure(ExitPort, ExplainLostPort(problem));
}

// Tries each file the command writes, then the scratch folder, which the empty path stands for.
// The first that cannot grow is named with the system's reason; with none, it returns.
void LinkSession::ExpectRoomFor(const std::vector<std::pair<std::string, std::string>>& written) const {
  for (const auto& [path, what] : written) {
    if (const int error = WhyFileCannotGrow(path)) {
      throw CommandFailure(ExitLocalFile, "Cannot write " + what + ": " + std::strerror(error) + ".");
    }
  }
  if (const int error = WhyFileCannotGrow({})) {
    throw CommandFailure(ExitLocalFile, "Cannot write a scratch file in $TMPDIR (or /tmp): " +
                                            std::string(std::strerror(error)) + ".");
  }
}

void LinkSession::Expect(int16_t result, const Sentences& say) const {
  // Success counts only without a Cancel: a call may return 1 although the user cancelled, and
  // that must still end the command.
  if (result == 1 && IRCANCELLED() != 1) return;
  ExpectNotCancelled();
  if (result == 1) return;
  // Comes before the result is read, so that a full disk is named as the cause and not blamed on
  // the organiser.
  ExpectRoomFor(say.written);
  switch (result) {
    case 0:
      // With answered_beyond at 0, no bytes received means no answer, while 12 bytes give the
      // command's own sentence. A higher value lets a command discount bytes that came before its
      // real question.
      if (say.failed.empty() || g_bytes_from_organiser <= say.answered_beyond) NoAnswer();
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

// The result is ignored on purpose of the zeroed buffer: a call that writes nothing gives an empty
// text. Line ends and blanks are cut from the end only.
std::string LinkSession::LastOrganiserError() const {
  // IRERROR writes up to 4001 bytes of answer and a NUL.
  std::vector<char> answer(4002);
  (void)Talk([&] { return IRERROR(answer.data()); });
  std::string text(answer.data());
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

void LinkSession::Connect() const {
  tool_.Detail("connecting: calling the organiser on " + Device() + " and reading its status");
  const int16_t result = Talk(IRCONNECT);
  if (result == 1 && IRCANCELLED() != 1) return;
  // Throws the exact reason where the connect left one; the general sentence below serves for the
  // rest.
  ExpectConnected();
  Expect(result, {.failed = "The organiser did not let the link in: run the command again.",
                  .file_problem = NoScratchFileSentence()});
}

void LinkSession::Unlock(char* password) const {
  const int16_t result = Talk([password] { return IRPASSWORD(password); });
  if (result == 1 && IRCANCELLED() != 1) return;
  ExpectConnected(true);
  Expect(result, {.failed = "The organiser did not accept the password: check it and try again.",
                  .file_problem = NoScratchFileSentence()});
}

// `unlocking` changes only the advice after a refused password: someone already running the
// password command is not sent to it again.
void LinkSession::ExpectConnected(bool unlocking) const {
  ExpectNotCancelled();
  const std::string unlock_it = unlocking ? std::string("check it and try again")
                                          : std::string("unlock it with `tidelnk password`, then try again");
  switch (IRCONNECTOUTCOME()) {
    case IR_CONNECT_NO_ANSWER:
      // Does not fall into the next case, as NoAnswer always throws.
      NoAnswer();
    case IR_CONNECT_NO_STATUS:
      throw CommandFailure(ExitFailed, "The organiser on " + Device() + " answered, but its status did not arrive: " +
                                           "run the command again (`tidelnk --trace` shows the exchange).");
    case IR_CONNECT_REFUSED:
      throw CommandFailure(ExitFailed, "The organiser is locked and did not accept the password: " + unlock_it + ".");
    case IR_CONNECT_NO_REPLY:
      throw CommandFailure(ExitFailed, "The organiser is locked, and its answer to the password did not arrive: try "
                                       "again.");
    case IR_CONNECT_NO_PASSWORD:
      throw CommandFailure(ExitFailed, "The organiser is locked, and no password was typed: type it at the prompt, "
                                       "or give it with `tidelnk password --file FILE`.");
    case IR_CONNECT_DIALOG_CANCELLED:
      throw CommandFailure(ExitCancelled, "Cancelled.");
    case IR_CONNECT_NO_PROMPT:
      throw CommandFailure(ExitFailed, "The organiser is locked, and no password prompt can be shown here (no "
                                       "terminal, no display, or --ui none): give the password with `tidelnk password "
                                       "--file FILE`.");
    case IR_CONNECT_NO_SCRATCH_FILE:
      Expect(2, {.file_problem = NoScratchFileSentence()});  // throws, with a full disk's reason where it is one
      return;
    default:
      return;  // in, or no connect: the result tells the rest
  }
}

}  // namespace tidelnk::cli
