// Fuzzes finding, classifying and decoding a packet in one read of arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "link/packets.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tidelnk;
  if (size > 2 * DataImageSize) return 0;
  const std::vector<uint8_t> read(data, data + size);  // exactly sized, so every overread is caught
  uint16_t family = Family80;
  TIrDataPacket rx;
  const ScanResult scan = ClassifyRead(read.data(), static_cast<uint16_t>(size), family, rx);
  Require(family == Family80 || family == Family90);
  if (scan.outcome == ReplyNone) return 0;

  Require(scan.start >= 2 && scan.start < size);
  Require(read[scan.start] == StartMark && read[scan.start - 1] == 0 && read[scan.start - 2] == 0);
  if (scan.outcome != ReplyData || !rx.ChecksumOk()) return 0;

  // A packet judged good carries exactly the bytes on the line, and builds back to them.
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
  return 0;
}
