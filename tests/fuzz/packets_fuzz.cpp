// Fuzzes finding, classifying and decoding a packet in one read of arbitrary bytes, both as
// the first packet of the read and as the reply behind any false start.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "link/packets.h"
#include "require.h"

namespace {

using namespace tidelnk;

// What any scan must give: a start where it says, and a good packet that carries exactly
// the bytes on the line and builds back to them.
void CheckScan(const std::vector<uint8_t>& read, const ScanResult& scan, uint16_t family, const TIrDataPacket& rx) {
  const size_t size = read.size();
  Require(family == Family80 || family == Family90);
  if (scan.outcome == ReplyNone) return;

  Require(scan.start >= 2 && scan.start < size);
  Require(read[scan.start] == StartMark && read[scan.start - 1] == 0 && read[scan.start - 2] == 0);
  if (scan.outcome != ReplyData || !rx.ChecksumOk()) return;

  const size_t length = rx.GetDataLength();
  Require(!scan.incomplete && length <= MaxDataLength);
  Require(scan.start + 12 + length <= size);
  uint16_t sum = 0;
  for (size_t i = 0; i < length; ++i) {
    Require(rx.Data()[i] == read[scan.start + 10 + i]);
    sum = static_cast<uint16_t>(sum + read[scan.start + 10 + i]);
  }
  Require((read[scan.start + 10 + length] | (read[scan.start + 11 + length] << 8)) == sum);

  TIrDataPacket tx;
  tx.BuildDataPacket(rx.Data().data(), static_cast<uint16_t>(length), rx.GetBlockNumber(), family);
  std::vector<uint8_t> wire(tx.HeaderAndData().begin(), tx.HeaderAndData().end());
  wire.insert(wire.end(), tx.Checksum().begin(), tx.Checksum().end());
  uint16_t family_again = Family80;
  TIrDataPacket again;
  const ScanResult rebuilt = ClassifyRead(wire.data(), static_cast<uint16_t>(wire.size()), family_again, again);
  Require(rebuilt.outcome == ReplyData && again.ChecksumOk() && again.GetBlockNumber() == rx.GetBlockNumber());
  Require(family_again == family);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 2 * DataImageSize) return 0;
  const std::vector<uint8_t> read(data, data + size);  // exactly sized, so every overread is caught
  uint16_t family = Family80;
  TIrDataPacket rx;
  const ScanResult scan = ClassifyRead(read.data(), static_cast<uint16_t>(size), family, rx);
  CheckScan(read, scan, family, rx);

  uint16_t reply_family = Family80;
  TIrDataPacket reply_rx;
  const ScanResult reply = ClassifyReply(read.data(), static_cast<uint16_t>(size), reply_family, reply_rx);
  CheckScan(read, reply, reply_family, reply_rx);
  if (reply.start == scan.start) {
    // The first packet stands, with all it decoded.
    Require(reply.outcome == scan.outcome && reply.incomplete == scan.incomplete && reply_family == family);
    Require(reply_rx.Image() == rx.Image());
    return 0;
  }
  // A later packet won: it is whole and sound, and ends the read.
  Require(reply.start > scan.start && !reply.incomplete);
  if (reply.outcome == ReplyData) {
    Require(reply_rx.ChecksumOk());
    Require(reply.start + 12 + size_t{reply_rx.GetDataLength()} == size);
  } else {
    Require(reply.outcome != ReplyUnknown && reply.outcome != ReplyNone && reply.start + 3 == size);
    Require(reply_rx.Image() == TIrDataPacket().Image());  // a control reply leaves the packet alone
  }
  return 0;
}
