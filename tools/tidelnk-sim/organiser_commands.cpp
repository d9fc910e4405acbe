// The organiser's commands, in both command sets, its lock, and the control lines.
#include <algorithm>

#include "name_pattern.h"
#include "organiser.h"
#include "root_files.h"

namespace tidelnk::sim {

namespace {

constexpr int64_t Ms = 1'000'000;
constexpr int PushEnqTries = 30;   // a minute for someone to start the library's receive
// Blocks are numbered 1 to FFFEh, the last FFFFh: a larger file cannot be numbered.
constexpr uint64_t MaxRawFile = uint64_t{0xFFFE} * MaxData;

constexpr std::string_view SystemFile = "SYSTEM.INF";
// What the system file holds when the root has none of its own, a line each for the model
// and the version; it is not listed.
constexpr std::string_view BuiltInSystemFile = "MODEL=TIDELNK-SIM\r\nVERSION=1.00\r\n";
constexpr const char* LockedError = "organiser is locked";

// The argument without its drive prefix ("S1:", any drive).
std::string_view WithoutDrive(std::string_view argument) {
  if (argument.size() >= 3 && (argument[0] == 'S' || argument[0] == 's') && argument[2] == ':') {
    argument.remove_prefix(3);
  }
  return argument;
}

bool IsPlain(std::string_view name) {
  return !name.empty() && name.size() <= 255 && name.front() != '.' && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos && name.find("..") == std::string_view::npos;
}

bool IsFileName(std::string_view name) { return IsPlain(name) && IsImageName(name); }

std::string ReadError(RootRead::Status status, const std::string& name) {
  switch (status) {
    case RootRead::Status::Missing: return "no such file " + name;
    case RootRead::Status::TooLarge: return "file too large " + name;
    default: return "cannot read " + name;
  }
}

std::vector<uint8_t> Bytes(std::string_view text) { return std::vector<uint8_t>(text.begin(), text.end()); }

}  // namespace

std::optional<std::string> Organiser::PlainName(std::string_view argument) {
  argument = WithoutDrive(argument);
  if (!IsPlain(argument)) return std::nullopt;
  return std::string(argument);
}

std::optional<std::string> Organiser::FileName(std::string_view argument) {
  argument = WithoutDrive(argument);
  if (!IsFileName(argument)) return std::nullopt;
  return std::string(argument);
}

// ---- queries ----

Organiser::Answer Organiser::ReadFile(const std::string& name, uint64_t max_size) {
  RootRead read = ReadRootFile(root_fd_, name, max_size);
  if (read.status != RootRead::Status::Ok) {
    last_error_ = ReadError(read.status, name);
    return std::nullopt;
  }
  return std::move(read.bytes);
}

Organiser::Answer Organiser::FileReceive(std::string_view argument) {
  Answer image = ServeFile(argument);
  // As some organisers do: the error text, with a CR, where the image would be.
  if (!image && answer_errors_) return Bytes(last_error_ + "\r");
  return image;
}

Organiser::Answer Organiser::ServeFile(std::string_view argument) {
  const std::string_view listed = WithoutDrive(argument);
  if (std::find(listed_names_.begin(), listed_names_.end(), listed) != listed_names_.end()) {
    return BuildImage(listed, Bytes("listed as " + std::string(listed) + "\n"));
  }
  auto name = FileName(argument);
  if (!name) {
    last_error_ = "bad file name " + std::string(argument);
    return std::nullopt;
  }
  // The library reads the system file before each password try: it is there while locked.
  const bool system_file = *name == SystemFile;
  if (locked_ && !system_file) {
    last_error_ = LockedError;
    return std::nullopt;
  }
  const RootRead read = ReadRootFile(root_fd_, *name, MaxImageLength);
  if (read.status == RootRead::Status::Missing && system_file) return BuildImage(*name, Bytes(BuiltInSystemFile));
  if (read.status != RootRead::Status::Ok) {
    last_error_ = ReadError(read.status, *name);
    return std::nullopt;
  }
  return BuildImage(*name, read.bytes);
}

Organiser::Answer Organiser::FileDir(std::string_view argument) {
  // The root has one drive's worth of files: the drive is not looked at, the pattern is.
  const std::string_view pattern = WithoutDrive(argument);
  auto entries = ListRootFiles(root_fd_);
  if (!entries) {
    last_error_ = "cannot list files";
    return std::nullopt;
  }
  std::vector<std::string> names;
  for (const auto& entry : *entries) {
    // Only names that can be fetched again; this also leaves out the sim's temporary files.
    if (IsFileName(entry.name) && entry.size <= MaxImageLength && MatchesPattern(pattern, entry.name)) {
      names.push_back(entry.name);
    }
  }
  std::sort(names.begin(), names.end());
  names.insert(names.end(), listed_names_.begin(), listed_names_.end());
  std::vector<uint8_t> answer;
  for (const auto& name : names) {
    answer.insert(answer.end(), name.begin(), name.end());
    answer.push_back(0);
  }
  answer.push_back(0x1A);
  return answer;
}

Organiser::Answer Organiser::DataReceive(std::string_view argument) {
  auto name = PlainName(argument);
  if (!name) {
    last_error_ = "bad file name " + std::string(argument);
    return std::nullopt;
  }
  return ReadFile(*name, MaxRawFile);
}

Organiser::Answer Organiser::StatusAnswer(std::string_view) {
  // A character, a hex digit whose bit 0 tells that the organiser is locked, CR.
  return std::vector<uint8_t>{'0', static_cast<uint8_t>(locked_ ? '1' : '0'), '\r'};
}

Organiser::Answer Organiser::Password(std::string_view argument) {
  if (password_.empty() || argument != password_) {
    last_error_ = "password not accepted";
    return Bytes("NG\r");
  }
  locked_ = false;
  return Bytes("OK\r");
}

Organiser::Answer Organiser::SystemError(std::string_view) { return Bytes(last_error_); }

std::optional<Organiser::Target> Organiser::FileSend(std::string_view argument) {
  auto name = FileName(argument);
  if (!name) {
    last_error_ = "bad file name " + std::string(argument);
    return std::nullopt;
  }
  return Target{*name, true};
}

std::optional<Organiser::Target> Organiser::DataSend(std::string_view) { return Target{"DATA.BOX", false}; }

void Organiser::Command(const Packet& packet, int64_t now_ns) {
  const auto nul = std::find(packet.data.begin(), packet.data.end(), uint8_t{0});
  const std::string text(packet.data.begin(), nul);
  trace_.Event(now_ns, "command " + text);

  // Both command sets: the ZR-5000 wording ("0200 ", "ZRDA", "ZRSYST") and the IQ/ZQ wording.
  // A longer verb stands before a shorter one that it begins with.
  static const QueryCommand Queries[] = {
      {"FILE RECEIVE 0200 ", true, true, &Organiser::FileReceive},  // the system file only, while locked
      {"FILE RECEIVE ", true, true, &Organiser::FileReceive},
      {"FILE DIR 0200 ", true, false, &Organiser::FileDir},
      {"FILE DIR ", true, false, &Organiser::FileDir},
      {"ZRDA RECEIVE ", true, false, &Organiser::DataReceive},
      {"DATA RECEIVE ", true, false, &Organiser::DataReceive},
      {"ZRSYST RECEIVE STATUS ", true, true, &Organiser::StatusAnswer},
      {"SYSTEM RECEIVE STATUS ", true, true, &Organiser::StatusAnswer},
      {"ZRSYST SEND PASSWORD ", true, true, &Organiser::Password},
      {"SYSTEM SEND PASSWORD ", true, true, &Organiser::Password},
      {"ZRSYST ERROR", false, true, &Organiser::SystemError},
      {"SYSTEM ERROR", false, true, &Organiser::SystemError},
  };
  static const SendCommand Sends[] = {
      {"FILE SEND 0200 ", true, &Organiser::FileSend},
      {"FILE SEND ", true, &Organiser::FileSend},
      {"ZRDA SEND", false, &Organiser::DataSend},
      {"DATA SEND", false, &Organiser::DataSend},
  };
  auto matches = [&](std::string_view verb, bool takes_argument) {
    return takes_argument ? text.starts_with(verb) : text == verb;
  };

  if (packet.block == LastBlock) {
    // A query: accepted at once; its answer, if any, is announced with ENQ.
    Answer answer;
    const auto query = std::find_if(std::begin(Queries), std::end(Queries),
                                    [&](const QueryCommand& q) { return matches(q.verb, q.takes_argument); });
    if (query == std::end(Queries)) {
      last_error_ = "unknown command " + text;
    } else if (locked_ && !query->served_locked) {
      last_error_ = LockedError;
    } else {
      answer = (this->*query->run)(std::string_view(text).substr(query->verb.size()));
    }
    SendControl(Ack, now_ns);
    if (!answer) {
      trace_.Event(now_ns, "no answer: " + last_error_);
      return;
    }
    PrepareAnswer(text, std::move(*answer), AnswerEnqTries);
    AnnounceSoon(now_ns);
    return;
  }

  // A command that a file follows.
  std::optional<Target> target = Target{"UNNAMED.BIN", false};
  const auto send = std::find_if(std::begin(Sends), std::end(Sends),
                                 [&](const SendCommand& s) { return matches(s.verb, s.takes_argument); });
  if (locked_) {
    last_error_ = LockedError;
    target.reset();
  } else if (send != std::end(Sends)) {
    target = (this->*send->run)(std::string_view(text).substr(send->verb.size()));
  }
  if (!target) {
    // Refused before anything is taken, so that the library's send fails as a whole.
    trace_.Event(now_ns, "refused: " + last_error_);
    SendControl(Can, now_ns);
    return;
  }
  StartReceiving(*target, packet, now_ns);
}

// ---- control lines ----

std::string Organiser::Push(std::string_view name, int64_t now_ns) {
  if (faults_.silent()) return "error silent";
  if (state_ != State::Idle) return "error busy";
  auto plain = PlainName(name);
  if (!plain) return "error bad file name " + std::string(name);
  // A control line is not the library's doing: it leaves the organiser's last error alone.
  std::string organiser_error = last_error_;
  Answer bytes = ReadFile(*plain, MaxRawFile);
  std::swap(last_error_, organiser_error);
  if (!bytes) return "error " + organiser_error;
  const std::string size = " (" + std::to_string(bytes->size()) + " bytes)";
  PrepareAnswer("push " + *plain, std::move(*bytes), PushEnqTries);
  trace_.Event(now_ns, out_.what + size);
  Announce(now_ns);
  return "ok push " + *plain + size;
}

std::string Organiser::ArmFault(const FaultRule& rule, int64_t now_ns) {
  faults_.Arm(rule);
  switch (rule.kind) {
    case FaultRule::Kind::Chunk: line_.SetChunk(rule.count, int64_t{rule.gap_ms} * Ms); break;
    case FaultRule::Kind::Split: line_.SetSplit(rule.count); break;
    case FaultRule::Kind::Noise: line_.SetNoise(rule.count); break;
    case FaultRule::Kind::StartNoise: line_.SetStartNoise(rule.count); break;
    case FaultRule::Kind::Clear: line_.ClearShaping(); break;
    default: break;
  }
  trace_.Event(now_ns, "fault " + FaultText(rule) + " armed");
  if (faults_.silent() && state_ != State::Idle) Abandon("abandoned: organiser silent", now_ns);
  return "ok fault " + FaultText(rule);
}

std::string Organiser::Lock(std::string_view password, int64_t now_ns) {
  if (password.empty()) return "error no password";
  password_ = password;
  locked_ = true;
  trace_.Event(now_ns, "locked with a new password");
  return "ok locked";
}

std::string Organiser::Unlock(int64_t now_ns) {
  locked_ = false;
  trace_.Event(now_ns, "unlocked by control line");
  return "ok unlocked";
}

std::string Organiser::Status() const { return locked_ ? "ok locked" : "ok unlocked"; }

std::string Organiser::Activity() const { return state_ == State::Idle ? "ok idle" : "ok busy"; }

std::string Organiser::Seed(uint32_t seed, int64_t now_ns) {
  faults_.random().Seed(seed);
  trace_.Event(now_ns, "random choices seeded with " + std::to_string(seed));
  return "ok seed " + std::to_string(seed);
}

}  // namespace tidelnk::sim
