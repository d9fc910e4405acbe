// The organiser's side of the link protocol: receiving files, sending answers, timers, and
// the faults that act on packets.
#include "organiser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tidelnk::sim {

namespace {

constexpr int64_t Ms = 1'000'000;
// The ENQ of an answer follows the ACK of its query this long after the ACK was written.
constexpr int64_t AnnounceDelayNs = 20 * Ms;
constexpr int64_t EnqRepeatNs = 2000 * Ms;
constexpr int64_t ReplyWaitNs = 3000 * Ms;
constexpr int MaxResends = 3;
constexpr int64_t ReceiveIdleNs = 30000 * Ms;  // an incoming file with no packet this long is abandoned
constexpr size_t DataOffset = 15;               // of the data in a data packet's wire bytes

std::string ErrnoText(int error) { return std::strerror(error); }

std::string BlockText(uint16_t block) { return block == LastBlock ? "#FFFF" : "#" + std::to_string(block); }

// A block number that is neither FFFFh nor `place`, the block's place in the transfer (which
// is its own number but for the last block), so that the library can take it for neither.
uint16_t WrongNumber(size_t place, Random& random) {
  auto number = static_cast<uint16_t>(1 + random.Below(0xFFFD));  // 1 to FFFDh
  if (number >= place) ++number;                                  // then up to FFFEh
  return number;
}

}  // namespace

Organiser::Organiser(int root_fd, uint8_t family, LinePort& line, Faults& faults, Trace& trace)
    : root_fd_(root_fd), family_(family), line_(line), faults_(faults), trace_(trace) {}

Organiser::~Organiser() {
  if (in_.fd >= 0) {
    ::close(in_.fd);
    ::unlinkat(root_fd_, in_.temp.c_str(), 0);
  }
}

// ---- receiving a file ----

void Organiser::StartReceiving(const Target& target, const Packet& command, int64_t now_ns) {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  for (int attempt = 0; attempt < 100 && in_.fd < 0; ++attempt) {
    in_.temp = ".tidelnk-sim-" + std::to_string(::getpid()) + "-" + std::to_string(++temp_counter_);
    in_.fd = ::openat(root_fd_, in_.temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0666 & ~mask);
    if (in_.fd < 0 && errno != EEXIST) break;
  }
  if (in_.fd < 0) {
    Fail("cannot store " + target.name + ": " + ErrnoText(errno), now_ns);
    SendControl(Can, now_ns);
    return;
  }
  in_.name = target.name;
  in_.size = 0;
  in_.last_taken.emplace(command.block, command.data);
  in_.image.reset();
  if (target.image) in_.image.emplace(target.name);
  state_ = State::Receiving;
  deadline_ = now_ns + ReceiveIdleNs;
  SendControl(Ack, now_ns);
}

bool Organiser::Store(std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(in_.fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes = bytes.subspan(static_cast<size_t>(written));
  }
  return true;
}

void Organiser::Discard(std::string why, const Packet& packet, int64_t now_ns) {
  Abandon(why, now_ns);
  last_error_ = std::move(why);
  Refuse(packet, now_ns);
}

void Organiser::Append(const Packet& packet, int64_t now_ns) {
  deadline_ = now_ns + ReceiveIdleNs;
  if (in_.last_taken && in_.last_taken->first == packet.block && in_.last_taken->second == packet.data) {
    // The library sent the block again (it missed the ACK): take it once only.  The file's
    // block 1 after a command block 1 is not a repeat: its bytes differ.
    trace_.Event(now_ns, "block " + BlockText(packet.block) + " again: not appended twice");
    SendControl(Ack, now_ns);
    return;
  }
  const bool last = packet.block == LastBlock;
  std::span<const uint8_t> bytes(packet.data);
  std::vector<uint8_t> content;
  if (in_.image) {
    // Refused as soon as it cannot be an image, so that the library's send fails.
    if (!in_.image->Feed(bytes, content) || (last && !in_.image->Finish(content))) {
      Discard("not a file image: " + in_.image->error() + " (" + in_.name + ")", packet, now_ns);
      return;
    }
    bytes = content;
  }
  if (!Store(bytes)) {
    Discard("cannot store " + in_.name + ": " + ErrnoText(errno), packet, now_ns);
    return;
  }
  in_.last_taken.emplace(packet.block, packet.data);
  in_.size += bytes.size();
  if (!last) {
    SendControl(Ack, now_ns);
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
  SendControl(Ack, now_ns);
}

// ---- sending ----

void Organiser::PrepareAnswer(std::string what, std::vector<uint8_t> bytes, int max_enq_tries) {
  out_ = Outgoing{};
  out_.what = std::move(what);
  out_.bytes = std::move(bytes);
  out_.blocks = out_.bytes.empty() ? 1 : (out_.bytes.size() + MaxData - 1) / MaxData;
  out_.max_enq_tries = max_enq_tries;
}

void Organiser::SendControl(uint8_t code, int64_t now_ns, bool joined) {
  if (faults_.silent()) return;
  Packet packet;
  packet.kind = Packet::Kind::Control;
  packet.family = faults_.FamilyOfNextPacket(family_);
  packet.code = code;
  line_.Send(BuildControl(code, packet.family), now_ns, joined);
  trace_.Sent(now_ns, packet);
}

void Organiser::Announce(int64_t now_ns, bool joined) {
  SendControl(Enq, now_ns, joined);
  ++out_.enq_tries;
  state_ = State::Announcing;
  deadline_ = now_ns + EnqRepeatNs;
}

void Organiser::AnnounceSoon(int64_t now_ns) {
  if (faults_.enq_with_ack()) {
    trace_.Event(now_ns, "fault enq-with-ack: the ENQ goes with the ACK");
    Announce(now_ns, /*joined=*/true);
    return;
  }
  state_ = State::PendingAnnounce;
  // When the ACK should have been written; the turnaround counts from when it was (OnTimer).
  deadline_ = line_.LastDue(now_ns) + AnnounceDelayNs;
}

void Organiser::SendBlock(int64_t now_ns) {
  const size_t offset = std::min(out_.index * MaxData, out_.bytes.size());
  const size_t length = std::min(MaxData, out_.bytes.size() - offset);
  const bool last = out_.index + 1 >= out_.blocks;
  const std::span<const uint8_t> data(out_.bytes.data() + offset, length);

  state_ = State::Sending;
  const Faults::TxPlan plan = faults_.NextDataSend();
  if (!plan.fired.empty()) trace_.Event(now_ns, "fault " + plan.fired + " injected");

  if (plan.cancel) {
    trace_.Event(now_ns, "abandoned sending " + out_.what);
    ToIdle();
    SendControl(Can, now_ns);
  } else {
    Packet packet;
    packet.kind = Packet::Kind::Data;
    packet.block = static_cast<uint16_t>(last ? LastBlock : out_.index + 1);
    if (plan.renumber) packet.block = WrongNumber(out_.index + 1, faults_.random());
    packet.length = static_cast<uint16_t>(length);
    packet.data.assign(data.begin(), data.end());
    // A dropped packet is as if lost on the line: the reply wait runs as usual.
    if (!plan.drop && !faults_.silent()) {
      packet.family = faults_.FamilyOfNextPacket(family_);
      std::vector<uint8_t> bytes = BuildData(data, packet.block, packet.family, plan.corrupt);
      if (plan.flip) {
        // A data byte changed after the checksum was made; without data, the checksum itself.
        const uint8_t mask = static_cast<uint8_t>(1 + faults_.random().Below(255));
        const size_t at = length > 0 ? faults_.random().Below(static_cast<uint32_t>(length)) : 0;
        bytes[DataOffset + at] ^= mask;
        if (length > 0) packet.data[at] ^= mask;
      }
      if (plan.corrupt || plan.flip) {
        packet.kind = Packet::Kind::BadData;
        packet.fault = "checksum";
      }
      for (int copy = plan.duplicate ? 2 : 1; copy > 0; --copy) {
        line_.Send(bytes, now_ns);
        trace_.Sent(now_ns, packet);
      }
    }
    deadline_ = line_.LastDue(now_ns) + ReplyWaitNs;
  }
  if (plan.silence) {
    faults_.Arm(FaultRule{FaultRule::Kind::Silent, 0, 0});
    Abandon("abandoned: organiser silent", now_ns);
  }
}

void Organiser::CancelByFault(const std::string& fired, int64_t now_ns) {
  trace_.Event(now_ns, "fault " + fired + " injected");
  if (state_ != State::Idle) Abandon("abandoned by fault", now_ns);
  SendControl(Can, now_ns);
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
      if (state_ == State::Receiving) deadline_ = now_ns + ReceiveIdleNs;
      SendControl(Nak, now_ns);
      break;
    case Packet::Kind::Unknown: break;
  }
}

void Organiser::OnControl(uint8_t code, int64_t now_ns) {
  if (code == Can) {
    // The library abandons whatever is in progress.
    refused_.reset();
    if (state_ != State::Idle) Abandon("abandoned by the library (CAN)", now_ns);
    SendControl(Ack, now_ns);
    return;
  }
  std::string fired;
  if ((code == Ack && faults_.CancelOnAck(&fired)) || (code == Nak && faults_.CancelOnNak(&fired))) {
    CancelByFault(fired, now_ns);
    return;
  }
  switch (state_) {
    case State::Receiving:
      deadline_ = now_ns + ReceiveIdleNs;
      [[fallthrough]];
    case State::Idle:
    case State::PendingAnnounce:
      if (code == Enq) SendControl(Syn, now_ns);
      return;
    case State::Announcing:
      if (code == Syn) {
        SendBlock(now_ns);
      } else if (code == Enq) {
        SendControl(Syn, now_ns);
      }
      return;
    case State::Sending:
      if (code == Nak) {
        // The block did not arrive whole: announce it again, then send it again.
        out_.enq_tries = 0;
        out_.max_enq_tries = AnswerEnqTries;
        Announce(now_ns);
        return;
      }
      if (!line_.Idle()) {
        // Nothing can answer a block that has not left yet: a late reply to an earlier copy.
        trace_.Event(now_ns, "ignored " + CodeText(code) + ": block still going out");
        return;
      }
      if (code == Ack) {
        out_.resends = 0;
        if (++out_.index >= out_.blocks) {
          trace_.Event(now_ns, "sent " + std::to_string(out_.bytes.size()) + " bytes: " + out_.what);
          ToIdle();
          return;
        }
        SendBlock(now_ns);
      } else if (code == Enq) {
        SendControl(Syn, now_ns);
        SendBlock(now_ns);
      } else if (code == Syn) {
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
    if (state_ == State::Receiving) deadline_ = now_ns + ReceiveIdleNs;
    SendControl(Nak, now_ns);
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
    SendControl(Can, now_ns);
    return;
  }
  refused_.reset();
  switch (state_) {
    case State::Receiving:
      Append(packet, now_ns);
      break;
    case State::PendingAnnounce:
    case State::Announcing:
    case State::Sending:
      // The library has moved on to a new command.
      Abandon("abandoned: the library sent a new command", now_ns);
      [[fallthrough]];
    case State::Idle:
      Command(packet, now_ns);
      break;
  }
  if (action == Faults::RxAction::AcksThenSilent) {
    // As an organiser that answers a block sent again once for each copy, and then hangs:
    // the block is taken, its ACK goes with two more in one write, and nothing follows.
    SendControl(Ack, now_ns, /*joined=*/true);
    SendControl(Ack, now_ns, /*joined=*/true);
    faults_.Arm(FaultRule{FaultRule::Kind::Silent, 0, 0});
    if (state_ != State::Idle) Abandon("abandoned: organiser silent", now_ns);
  }
}

void Organiser::OnTimer(int64_t now_ns) {
  if (!deadline_ || now_ns < *deadline_) return;
  switch (state_) {
    case State::Idle:
      deadline_.reset();
      return;
    case State::PendingAnnounce:
      if (!line_.Idle()) {  // the ACK is still going out (slowed by a fault or a late wake)
        deadline_ = now_ns + AnnounceDelayNs;
        return;
      }
      // The organiser's turnaround counts from the moment its ACK was written.
      if (now_ns < line_.LastWrite() + AnnounceDelayNs) {
        deadline_ = line_.LastWrite() + AnnounceDelayNs;
        return;
      }
      Announce(now_ns);
      return;
    case State::Announcing: {
      if (out_.enq_tries >= out_.max_enq_tries) {
        Abandon("gave up after " + std::to_string(out_.enq_tries) + " ENQ without SYN", now_ns);
        return;
      }
      std::string fired;
      if (faults_.CancelOnEnqRepeat(&fired)) {
        CancelByFault(fired, now_ns);
        return;
      }
      Announce(now_ns);
      return;
    }
    case State::Sending:
      if (!line_.Idle()) {
        deadline_ = now_ns + ReplyWaitNs;
        return;
      }
      if (out_.resends >= MaxResends) {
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
  // The command or name comes last: the trace masks everything behind a password.
  switch (state_) {
    case State::Receiving:
      if (in_.fd >= 0) {
        ::close(in_.fd);
        in_.fd = -1;
        ::unlinkat(root_fd_, in_.temp.c_str(), 0);
      }
      trace_.Event(now_ns, std::string(why) + "; partial file deleted: " + in_.name);
      break;
    case State::PendingAnnounce:
    case State::Announcing:
    case State::Sending:
      trace_.Event(now_ns, std::string(why) + "; answer dropped: " + out_.what);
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
  SendControl(Can, now_ns);
}

void Organiser::Fail(std::string text, int64_t now_ns) {
  trace_.Event(now_ns, text);
  last_error_ = std::move(text);
}

}  // namespace tidelnk::sim
