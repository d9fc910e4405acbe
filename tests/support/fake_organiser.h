// An in-process fake organiser for unit tests of the link: it stands in for
// the serial port, parses what the library writes, lets a test script the
// answers, and delivers them as receive notifications through the event loop
// after a delay (on the virtual clock, at once in real time).
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "link/packets.h"
#include "platform/event_loop.h"
#include "serial/serial_port.h"

namespace tidelnk::test {

struct SeenPacket {
  bool is_data = false;
  uint8_t code = 0;        // control packets
  uint16_t family = 0x80;
  uint16_t block = 0;      // data packets
  std::vector<uint8_t> data;
  bool checksum_ok = false;
  platform::Tick at = 0;
};

class FakeOrganiser final : public SerialPort, private platform::MessageTarget {
 public:
  // Runs for every packet the library sends, after it has been recorded in seen().
  using Responder = std::function<void(FakeOrganiser& peer, const SeenPacket& packet)>;

  FakeOrganiser() = default;
  ~FakeOrganiser() override {
    for (auto id : timers_) platform::EventLoop::Current().CancelTimer(id);
  }

  void Write(const uint8_t* buffer, uint16_t count) override {
    if (gone_) return;
    written_.insert(written_.end(), buffer, buffer + count);
    pending_.insert(pending_.end(), buffer, buffer + count);
    ParsePending();
  }

  uint16_t Read(uint8_t* buffer, uint16_t count) override {
    uint16_t n = 0;
    while (n < count && !inbound_.empty()) {
      buffer[n++] = inbound_.front();
      inbound_.pop_front();
    }
    return n;
  }

  void SetOnReceive(ReceiveEvent handler) override { on_receive_ = std::move(handler); }
  bool PortError() const override { return gone_; }
  bool Gone() const override { return gone_; }
  // The adaptor is pulled `delay_ms` from now: nothing more arrives, and the port says so
  // with a notification, as the driver does.
  void VanishAfter(uint32_t delay_ms) {
    auto& loop = platform::EventLoop::Current();
    timers_.push_back(loop.AddTimer(loop.Now() + delay_ms, [this] {
      gone_ = true;
      inbound_.clear();
      platform::EventLoop::Current().PostMessage(this, platform::WM_COMMNOTIFY, 0, 4);
    }));
  }

  void SetResponder(Responder responder) { responder_ = std::move(responder); }

  // Sees every packet the organiser is about to send: it may change the bytes, or return
  // false to lose the packet on the line.  For fault sweeps.
  using LineFault = std::function<bool(std::vector<uint8_t>& bytes)>;
  void SetLineFault(LineFault fault) { line_fault_ = std::move(fault); }

  // Bytes that arrive as one read, `delay_ms` from now.
  void SendBytesAfter(std::vector<uint8_t> bytes, uint32_t delay_ms) {
    if (line_fault_ && !line_fault_(bytes)) return;
    auto& loop = platform::EventLoop::Current();
    timers_.push_back(loop.AddTimer(loop.Now() + delay_ms, [this, bytes = std::move(bytes)] {
      if (gone_) return;
      inbound_.insert(inbound_.end(), bytes.begin(), bytes.end());
      platform::EventLoop::Current().PostMessage(this, platform::WM_COMMNOTIFY, 0, 1);
    }));
  }

  // Bytes that arrive now: queued on the port, their notification dispatched by the next wait.
  void ArriveNow(const std::vector<uint8_t>& bytes) {
    inbound_.insert(inbound_.end(), bytes.begin(), bytes.end());
    platform::EventLoop::Current().PostMessage(this, platform::WM_COMMNOTIFY, 0, 1);
  }

  static std::vector<uint8_t> ControlBytes(uint8_t code, uint16_t family = Family80) {
    TIrControlPacket packet;
    packet.Fill(code, family);
    return {packet.Bytes().begin(), packet.Bytes().end()};
  }

  static std::vector<uint8_t> DataBytes(uint16_t block, const std::vector<uint8_t>& data, bool corrupt = false,
                                        uint16_t family = Family80) {
    TIrDataPacket packet;
    packet.BuildDataPacket(data.data(), static_cast<uint16_t>(data.size()), block, family);
    std::vector<uint8_t> bytes(packet.HeaderAndData().begin(), packet.HeaderAndData().end());
    bytes.insert(bytes.end(), packet.Checksum().begin(), packet.Checksum().end());
    if (corrupt) bytes.back() ^= 0x5A;
    return bytes;
  }

  void SendControlAfter(uint8_t code, uint32_t delay_ms, uint16_t family = Family80) {
    SendBytesAfter(ControlBytes(code, family), delay_ms);
  }
  void SendDataAfter(uint16_t block, const std::vector<uint8_t>& data, uint32_t delay_ms, bool corrupt = false) {
    SendBytesAfter(DataBytes(block, data, corrupt), delay_ms);
  }

  const std::vector<SeenPacket>& seen() const { return seen_; }
  const std::vector<uint8_t>& written() const { return written_; }
  // The codes of the control packets the library sent, in order.
  std::vector<uint8_t> ControlCodes() const {
    std::vector<uint8_t> codes;
    for (const auto& p : seen_)
      if (!p.is_data) codes.push_back(p.code);
    return codes;
  }
  std::vector<SeenPacket> DataPackets() const {
    std::vector<SeenPacket> blocks;
    for (const auto& p : seen_)
      if (p.is_data) blocks.push_back(p);
    return blocks;
  }

 private:
  // As the port does: bytes still queued after the handler's read notify again.
  int32_t WindowProc(uint16_t, uint16_t, uint32_t) override {
    if (on_receive_ && !inbound_.empty()) on_receive_(*this, static_cast<uint16_t>(inbound_.size()));
    if (!inbound_.empty()) platform::EventLoop::Current().PostMessage(this, platform::WM_COMMNOTIFY, 0, 1);
    return 0;
  }

  // Takes every complete packet off the front of what the library has written.
  void ParsePending() {
    for (;;) {
      uint16_t family = Family80;
      TIrDataPacket rx;
      const auto count = static_cast<uint16_t>(std::min<size_t>(pending_.size(), 2000));
      const ScanResult scan = ClassifyRead(pending_.data(), count, family, rx);
      if (scan.outcome == ReplyNone || scan.incomplete) return;
      SeenPacket packet;
      packet.family = family;
      packet.at = platform::EventLoop::Current().Now();
      size_t end;
      if (scan.outcome == ReplyData) {
        packet.is_data = true;
        packet.block = rx.GetBlockNumber();
        const size_t length = std::min<size_t>(rx.GetDataLength(), MaxDataLength);
        packet.data.assign(rx.Data().begin(), rx.Data().begin() + static_cast<long>(length));
        packet.checksum_ok = rx.ChecksumOk();
        end = scan.start + DataHeaderLength - LeadInLength + length + ChecksumLength;
      } else {
        packet.code = scan.outcome;
        end = scan.start + 3;
      }
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(std::min(end, pending_.size())));
      seen_.push_back(packet);
      if (responder_) responder_(*this, seen_.back());
    }
  }

  std::vector<uint8_t> written_;
  std::vector<uint8_t> pending_;
  std::deque<uint8_t> inbound_;
  std::vector<SeenPacket> seen_;
  std::vector<platform::EventLoop::SourceId> timers_;
  ReceiveEvent on_receive_;
  Responder responder_;
  LineFault line_fault_;
  bool gone_ = false;
};

}  // namespace tidelnk::test
