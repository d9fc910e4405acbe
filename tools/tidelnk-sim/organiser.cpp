// The organiser's side of the link protocol and its command table.
#include "organiser.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tidelnk::sim {

namespace {

constexpr int64_t kMs = 1'000'000;
// The ENQ of an answer follows the ACK of its query after this pause, so that the library
// reads the two in separate reads.
constexpr int64_t kAnnounceDelayNs = 20 * kMs;
constexpr int64_t kEnqRepeatNs = 2000 * kMs;
constexpr int kAnswerEnqTries = 5;  // covers the library's 7 s wait for the answer
constexpr int kPushEnqTries = 30;   // a minute for someone to start the library's receive
constexpr int64_t kReplyWaitNs = 3000 * kMs;
constexpr int kMaxResends = 3;
constexpr int64_t kReceiveIdleNs = 30000 * kMs;  // an incoming file with no packet this long is abandoned
// Blocks are numbered 1 to FFFEh, the last FFFFh: a larger file cannot be numbered.
constexpr uint64_t kMaxFileSize = uint64_t{0xFFFE} * kMaxData;

std::string ErrnoText(int error) { return std::strerror(error); }

bool WriteAll(int fd, const uint8_t* bytes, size_t count) {
  while (count > 0) {
    const ssize_t written = ::write(fd, bytes, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += written;
    count -= static_cast<size_t>(written);
  }
  return true;
}

std::string BlockText(uint16_t block) { return block == kLastBlock ? "#FFFF" : "#" + std::to_string(block); }

}  // namespace

Organiser::Organiser(int root_fd, uint8_t family, LinePort& line, Faults& faults, Trace& trace)
    : root_fd_(root_fd), family_(family), line_(line), faults_(faults), trace_(trace) {}

Organiser::~Organiser() {
  if (in_.fd >= 0) {
    ::close(in_.fd);
    ::unlinkat(root_fd_, in_.temp.c_str(), 0);
  }
}

std::optional<std::string> Organiser::PlainName(std::string_view argument) {
  if (argument.size() >= 3 && (argument[0] == 'S' || argument[0] == 's') && argument[2] == ':') {
    argument.remove_prefix(3);
  }
  if (argument.empty() || argument.size() > 255) return std::nullopt;
  if (argument.front() == '.') return std::nullopt;
  if (argument.find('/') != std::string_view::npos) return std::nullopt;
  if (argument.find('\0') != std::string_view::npos) return std::nullopt;
  if (argument.find("..") != std::string_view::npos) return std::nullopt;
  return std::string(argument);
}

// ---- commands ----

Organiser::Answer Organiser::FileReceive(std::string_view argument) {
  auto name = PlainName(argument);
  if (!name) {
    last_error_ = "bad file name " + std::string(argument);
    return std::nullopt;
  }
  // O_NOFOLLOW: a symbolic link in the root must not lead outside it; O_NONBLOCK: a FIFO
  // must not hang the organiser (it is refused below as not a regular file).
  const int fd = ::openat(root_fd_, name->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    last_error_ = "no such file " + *name;
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    last_error_ = "no such file " + *name;
    return std::nullopt;
  }
  if (static_cast<uint64_t>(st.st_size) > kMaxFileSize) {
    ::close(fd);
    last_error_ = "file too large " + *name;
    return std::nullopt;
  }
  std::vector<uint8_t> bytes;
  uint8_t buffer[8192];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 || bytes.size() + static_cast<size_t>(count) > kMaxFileSize) {
      ::close(fd);
      last_error_ = "cannot read " + *name;
      return std::nullopt;
    }
    if (count == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + count);
  }
  ::close(fd);
  return bytes;
}

Organiser::Answer Organiser::FileDir(std::string_view) {
  // The pattern is not looked at: the root has one drive's worth of files.
  const int fd = ::openat(root_fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (dir == nullptr) {
    if (fd >= 0) ::close(fd);
    last_error_ = "cannot list files";
    return std::nullopt;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    // Only names that can be fetched again; this also leaves out the sim's temporary files.
    if (!PlainName(name)) continue;
    struct stat st {};
    if (::fstatat(root_fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
      names.push_back(name);
    }
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  std::vector<uint8_t> answer;
  for (const auto& name : names) {
    answer.insert(answer.end(), name.begin(), name.end());
    answer.push_back(0);
  }
  answer.push_back(0x1A);
  return answer;
}

Organiser::Answer Organiser::SystemError(std::string_view) {
  return std::vector<uint8_t>(last_error_.begin(), last_error_.end());
}

Organiser::Target Organiser::FileSend(std::string_view argument) {
  auto name = PlainName(argument);
  if (!name) last_error_ = "bad file name " + std::string(argument);
  return name;
}

Organiser::Target Organiser::DataSend(std::string_view) { return std::string("DATA.BOX"); }

void Organiser::Command(const Packet& packet, int64_t now_ns) {
  const auto nul = std::find(packet.data.begin(), packet.data.end(), uint8_t{0});
  const std::string text(packet.data.begin(), nul);
  trace_.Event(now_ns, "command " + text);

  // Both command sets: the ZR-5000 wording ("0200 ", "ZRDA", "ZRSYST") and the IQ/ZQ wording.
  // A longer verb stands before a shorter one that it begins with.
  static const QueryCommand kQueries[] = {
      {"FILE RECEIVE 0200 ", true, &Organiser::FileReceive},
      {"FILE RECEIVE ", true, &Organiser::FileReceive},
      {"FILE DIR 0200 ", true, &Organiser::FileDir},
      {"FILE DIR ", true, &Organiser::FileDir},
      {"SYSTEM ERROR", false, &Organiser::SystemError},
      {"ZRSYST ERROR", false, &Organiser::SystemError},
  };
  static const SendCommand kSends[] = {
      {"FILE SEND 0200 ", true, &Organiser::FileSend},
      {"FILE SEND ", true, &Organiser::FileSend},
      {"DATA SEND", false, &Organiser::DataSend},
      {"ZRDA SEND", false, &Organiser::DataSend},
  };
  auto matches = [&](std::string_view verb, bool takes_argument) {
    return takes_argument ? text.starts_with(verb) : text == verb;
  };

  if (packet.block == kLastBlock) {
    // A query: accepted at once; its answer, if any, is announced with ENQ.
    Answer answer;
    bool known = false;
    for (const auto& query : kQueries) {
      if (!matches(query.verb, query.takes_argument)) continue;
      known = true;
      answer = (this->*query.run)(std::string_view(text).substr(query.verb.size()));
      break;
    }
    if (!known) last_error_ = "unknown command " + text;
    SendControl(kAck, now_ns);
    if (!answer) {
      trace_.Event(now_ns, "no answer: " + last_error_);
      return;
    }
    out_ = Outgoing{};
    out_.what = text;
    out_.bytes = std::move(*answer);
    out_.blocks = out_.bytes.empty() ? 1 : (out_.bytes.size() + kMaxData - 1) / kMaxData;
    out_.max_enq_tries = kAnswerEnqTries;
    state_ = State::PendingAnnounce;
    deadline_ = line_.LastDue(now_ns) + kAnnounceDelayNs;
    return;
  }

  // A command that a file follows.
  Target target = std::string("UNNAMED.BIN");
  for (const auto& send : kSends) {
    if (!matches(send.verb, send.takes_argument)) continue;
    target = (this->*send.run)(std::string_view(text).substr(send.verb.size()));
    break;
  }
  if (!target) {
    // Refused before anything is taken, so that the library's send fails as a whole.
    trace_.Event(now_ns, "refused: " + last_error_);
    SendControl(kCan, now_ns);
    return;
  }
  StartReceiving(*target, now_ns);
}

// ---- receiving a file ----

void Organiser::StartReceiving(const std::string& name, int64_t now_ns) {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  for (int attempt = 0; attempt < 100 && in_.fd < 0; ++attempt) {
    in_.temp = ".tidelnk-sim-" + std::to_string(::getpid()) + "-" + std::to_string(++temp_counter_);
    in_.fd = ::openat(root_fd_, in_.temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0666 & ~mask);
    if (in_.fd < 0 && errno != EEXIST) break;
  }
  if (in_.fd < 0) {
    Fail("cannot store " + name + ": " + ErrnoText(errno), now_ns);
    SendControl(kCan, now_ns);
    return;
  }
  in_.name = name;
  in_.size = 0;
  in_.last_appended.reset();
  state_ = State::Receiving;
  deadline_ = now_ns + kReceiveIdleNs;
  SendControl(kAck, now_ns);
}

void Organiser::Append(const Packet& packet, int64_t now_ns) {
  deadline_ = now_ns + kReceiveIdleNs;
  if (in_.last_appended && *in_.last_appended == packet.block) {
    // The library sent the block again (it missed the ACK): take it once only.
    trace_.Event(now_ns, "block " + BlockText(packet.block) + " again: not appended twice");
    SendControl(kAck, now_ns);
    return;
  }
  if (!WriteAll(in_.fd, packet.data.data(), packet.data.size())) {
    const int error = errno;
    Abandon("cannot store " + in_.name + ": " + ErrnoText(error), now_ns);
    last_error_ = "cannot store " + in_.name + ": " + ErrnoText(error);
    Refuse(packet, now_ns);
    return;
  }
  in_.last_appended = packet.block;
  in_.size += packet.data.size();
  if (packet.block != kLastBlock) {
    SendControl(kAck, now_ns);
    return;
  }
  // Complete: only now does the file appear under its name, whole.
  const int fd = in_.fd;
  in_.fd = -1;
  const bool closed = ::close(fd) == 0;
  if (!closed || ::renameat(root_fd_, in_.temp.c_str(), root_fd_, in_.name.c_str()) != 0) {
    const std::string why = "cannot store " + in_.name + ": " + ErrnoText(errno);
    ::unlinkat(root_fd_, in_.temp.c_str(), 0);
    Fail(why, now_ns);
    ToIdle();
    Refuse(packet, now_ns);
    return;
  }
  trace_.Event(now_ns, "stored " + in_.name + " (" + std::to_string(in_.size) + " bytes)");
  ToIdle();
  SendControl(kAck, now_ns);
}

// ---- sending ----

void Organiser::SendControl(uint8_t code, int64_t now_ns) {
  if (faults_.silent()) return;
  line_.Send(BuildControl(code, family_), now_ns);
  Packet packet;
  packet.kind = Packet::Kind::Control;
  packet.family = family_;
  packet.code = code;
  trace_.Sent(now_ns, packet);
}

void Organiser::Announce(int64_t now_ns) {
  SendControl(kEnq, now_ns);
  ++out_.enq_tries;
  state_ = State::Announcing;
  deadline_ = now_ns + kEnqRepeatNs;
}

void Organiser::SendBlock(int64_t now_ns) {
  const size_t offset = out_.index * kMaxData;
  const size_t length = std::min(kMaxData, out_.bytes.size() - std::min(offset, out_.bytes.size()));
  const bool last = out_.index + 1 >= out_.blocks;
  const auto block = static_cast<uint16_t>(last ? kLastBlock : out_.index + 1);
  const std::span<const uint8_t> data(out_.bytes.data() + std::min(offset, out_.bytes.size()), length);

  state_ = State::Sending;
  std::string fired;
  const Faults::TxAction action = faults_.NextDataSend(&fired);
  if (!fired.empty()) trace_.Event(now_ns, "fault " + fired + " injected");

  Packet packet;
  packet.kind = Packet::Kind::Data;
  packet.family = family_;
  packet.block = block;
  packet.length = static_cast<uint16_t>(length);
  packet.data.assign(data.begin(), data.end());
  switch (action) {
    case Faults::TxAction::Cancel:
      trace_.Event(now_ns, "abandoned sending " + out_.what);
      ToIdle();
      SendControl(kCan, now_ns);
      return;
    case Faults::TxAction::Drop:
      break;  // as if lost on the line: the reply wait runs as usual
    case Faults::TxAction::Corrupt:
      packet.kind = Packet::Kind::BadData;
      packet.fault = "checksum";
      [[fallthrough]];
    case Faults::TxAction::Send:
      if (faults_.silent()) break;
      line_.Send(BuildData(data, block, family_, action == Faults::TxAction::Corrupt), now_ns);
      trace_.Sent(now_ns, packet);
      break;
  }
  deadline_ = line_.LastDue(now_ns) + kReplyWaitNs;
}

// ---- packets and time ----

void Organiser::OnPacket(const Packet& packet, int64_t now_ns) {
  trace_.Received(now_ns, packet);
  if (packet.kind == Packet::Kind::Unknown) return;
  family_ = packet.family;  // answer in the family the library used last
  if (faults_.silent()) return;
  switch (packet.kind) {
    case Packet::Kind::Control: OnControl(packet.code, now_ns); break;
    case Packet::Kind::Data: OnData(packet, now_ns); break;
    case Packet::Kind::BadData:
      if (state_ == State::Receiving) deadline_ = now_ns + kReceiveIdleNs;
      SendControl(kNak, now_ns);
      break;
    case Packet::Kind::Unknown: break;
  }
}

void Organiser::OnControl(uint8_t code, int64_t now_ns) {
  if (code == kCan) {
    // The library abandons whatever is in progress.
    refused_.reset();
    if (state_ != State::Idle) Abandon("abandoned by the library (CAN)", now_ns);
    SendControl(kAck, now_ns);
    return;
  }
  switch (state_) {
    case State::Receiving:
      deadline_ = now_ns + kReceiveIdleNs;
      [[fallthrough]];
    case State::Idle:
    case State::PendingAnnounce:
      if (code == kEnq) SendControl(kSyn, now_ns);
      return;
    case State::Announcing:
      if (code == kSyn) {
        SendBlock(now_ns);
      } else if (code == kEnq) {
        SendControl(kSyn, now_ns);
      }
      return;
    case State::Sending:
      if (code == kNak) {
        // The block did not arrive whole: announce it again, then send it again.
        out_.enq_tries = 0;
        out_.max_enq_tries = kAnswerEnqTries;
        Announce(now_ns);
        return;
      }
      if (!line_.Idle()) {
        // Nothing can answer a block that has not left yet: a late reply to an earlier copy.
        trace_.Event(now_ns, "ignored " + CodeText(code) + ": block still going out");
        return;
      }
      if (code == kAck) {
        out_.resends = 0;
        if (++out_.index >= out_.blocks) {
          trace_.Event(now_ns, "sent " + out_.what + " (" + std::to_string(out_.bytes.size()) + " bytes)");
          ToIdle();
          return;
        }
        SendBlock(now_ns);
      } else if (code == kEnq) {
        SendControl(kSyn, now_ns);
        SendBlock(now_ns);
      } else if (code == kSyn) {
        // The library is (still) ready for the block: the first copy crossed its SYN.
        SendBlock(now_ns);
      }
      return;
  }
}

void Organiser::OnData(const Packet& packet, int64_t now_ns) {
  std::string fired;
  const Faults::RxAction action = faults_.NextGoodDataReceived(&fired);
  if (!fired.empty()) trace_.Event(now_ns, "fault " + fired + " injected");
  if (action == Faults::RxAction::Nak) {
    if (state_ == State::Receiving) deadline_ = now_ns + kReceiveIdleNs;
    SendControl(kNak, now_ns);
    return;
  }
  if (action == Faults::RxAction::Cancel) {
    if (state_ != State::Idle) Abandon("abandoned by fault", now_ns);
    Refuse(packet, now_ns);
    return;
  }
  if (refused_ && refused_->block == packet.block && refused_->data == packet.data) {
    // The library tries the block it was refused again: the transfer stays abandoned, rather
    // than the block being taken for a command.
    trace_.Event(now_ns, "refused block " + BlockText(packet.block) + " again");
    SendControl(kCan, now_ns);
    return;
  }
  refused_.reset();
  switch (state_) {
    case State::Receiving:
      Append(packet, now_ns);
      return;
    case State::PendingAnnounce:
    case State::Announcing:
    case State::Sending:
      // The library has moved on to a new command.
      Abandon("abandoned: the library sent a new command", now_ns);
      [[fallthrough]];
    case State::Idle:
      Command(packet, now_ns);
      return;
  }
}

void Organiser::OnTimer(int64_t now_ns) {
  if (!deadline_ || now_ns < *deadline_) return;
  switch (state_) {
    case State::Idle:
      deadline_.reset();
      return;
    case State::PendingAnnounce:
      if (!line_.Idle()) {  // the ACK is still going out (slowed by a fault)
        deadline_ = now_ns + kAnnounceDelayNs;
        return;
      }
      Announce(now_ns);
      return;
    case State::Announcing:
      if (out_.enq_tries >= out_.max_enq_tries) {
        Abandon("gave up: no SYN after " + std::to_string(out_.enq_tries) + " ENQ", now_ns);
        return;
      }
      Announce(now_ns);
      return;
    case State::Sending:
      if (!line_.Idle()) {
        deadline_ = now_ns + kReplyWaitNs;
        return;
      }
      if (out_.resends >= kMaxResends) {
        Abandon("gave up: no reply to block " + std::to_string(out_.index + 1), now_ns);
        return;
      }
      ++out_.resends;
      trace_.Event(now_ns, "no reply: block sent again");
      SendBlock(now_ns);
      return;
    case State::Receiving:
      Abandon("abandoned: nothing received for 30 s", now_ns);
      return;
  }
}

void Organiser::Abandon(std::string_view why, int64_t now_ns) {
  switch (state_) {
    case State::Receiving:
      if (in_.fd >= 0) {
        ::close(in_.fd);
        in_.fd = -1;
        ::unlinkat(root_fd_, in_.temp.c_str(), 0);
      }
      trace_.Event(now_ns, "incoming " + in_.name + " " + std::string(why) + "; partial file deleted");
      break;
    case State::PendingAnnounce:
    case State::Announcing:
    case State::Sending:
      trace_.Event(now_ns, "answer to " + out_.what + " " + std::string(why));
      break;
    case State::Idle:
      break;
  }
  ToIdle();
}

void Organiser::ToIdle() {
  state_ = State::Idle;
  deadline_.reset();
  out_ = Outgoing{};
}

void Organiser::Refuse(const Packet& packet, int64_t now_ns) {
  refused_ = Packet{};
  refused_->block = packet.block;
  refused_->data = packet.data;
  SendControl(kCan, now_ns);
}

void Organiser::Fail(std::string text, int64_t now_ns) {
  trace_.Event(now_ns, text);
  last_error_ = std::move(text);
}

// ---- control lines ----

std::string Organiser::Push(std::string_view name, int64_t now_ns) {
  if (faults_.silent()) return "error silent";
  if (state_ != State::Idle) return "error busy";
  auto plain = PlainName(name);
  if (!plain) return "error bad file name " + std::string(name);
  // A control line is not the library's doing: it leaves the organiser's last error alone.
  std::string organiser_error = last_error_;
  Answer bytes = FileReceive(*plain);
  std::swap(last_error_, organiser_error);
  if (!bytes) return "error " + organiser_error;
  out_ = Outgoing{};
  out_.what = "push " + *plain;
  out_.bytes = std::move(*bytes);
  out_.blocks = out_.bytes.empty() ? 1 : (out_.bytes.size() + kMaxData - 1) / kMaxData;
  out_.max_enq_tries = kPushEnqTries;
  trace_.Event(now_ns, out_.what + " (" + std::to_string(out_.bytes.size()) + " bytes)");
  Announce(now_ns);
  return "ok push " + *plain + " (" + std::to_string(out_.bytes.size()) + " bytes)";
}

std::string Organiser::ArmFault(const FaultRule& rule, int64_t now_ns) {
  faults_.Arm(rule);
  line_.SetNoise(faults_.noise());
  line_.SetChunk(faults_.chunk_size(), int64_t{faults_.chunk_gap_ms()} * kMs);
  trace_.Event(now_ns, "fault " + FaultText(rule) + " armed");
  if (faults_.silent() && state_ != State::Idle) Abandon("abandoned: organiser silent", now_ns);
  return "ok fault " + FaultText(rule);
}

}  // namespace tidelnk::sim
