// Fuzzes the receive handler with a run of reads: each read is a length byte and
// that many bytes of the input, as a serial port may cut what arrives.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "link/link_object.h"
#include "link/link_state.h"
#include "require.h"

namespace {

// Hands out one prepared read at a time.
class ScriptedPort final : public tidelnk::SerialPort {
 public:
  std::vector<uint8_t> next;
  void Write(const uint8_t*, uint16_t) override {}
  uint16_t Read(uint8_t* buffer, uint16_t count) override {
    const auto n = static_cast<uint16_t>(std::min<size_t>(count, next.size()));
    std::copy_n(next.begin(), n, buffer);
    next.erase(next.begin(), next.begin() + n);
    return n;
  }
  void SetOnReceive(ReceiveEvent) override {}
  bool PortError() const override { return false; }
  bool Gone() const override { return false; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tidelnk;
  static TIrLink* link = new TIrLink();
  static ScriptedPort* port = [] {
    link->TxPacket = std::make_unique<TIrDataPacket>();
    link->RxPacket = std::make_unique<TIrDataPacket>();
    link->ControlPacket = std::make_unique<TIrControlPacket>();
    auto owned = std::make_unique<ScriptedPort>();
    ScriptedPort* raw = owned.get();
    Link.LinkPort = std::move(owned);
    return raw;
  }();
  Link.Pending.clear();
  Link.PacketFamily = Family80;

  size_t at = 0;
  while (at < size) {
    // Lengths up to 1020: reads beyond the handler's 550 leave bytes for the next one.
    const size_t length = std::min<size_t>(size - at - 1, size_t{data[at]} * 4);
    port->next.assign(data + at + 1, data + at + 1 + length);
    at += 1 + length;
    while (true) {
      const auto waiting = static_cast<uint16_t>(port->next.size());
      link->ReceiveHandler(*port, waiting);
      Require(Link.Pending.size() <= MaxHeldLength);
      Require(Link.PacketFamily == Family80 || Link.PacketFamily == Family90);
      if (Link.LastReply == ReplyData && link->RxPacket->ChecksumOk()) {
        Require(link->RxPacket->GetDataLength() <= MaxDataLength);
      }
      if (port->next.empty()) break;
    }
  }
  return 0;
}
