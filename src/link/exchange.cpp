#include "link/exchange.h"

#include "link/link_object.h"
#include "link/link_state.h"
#include "link/receive.h"

namespace tidelnk {
namespace {

bool ReplyRecorded() { return Link.LastReply != ReplyNone; }

void WriteToPort(std::span<const uint8_t> bytes) {
  if (Link.LinkPort) Link.LinkPort->Write(bytes.data(), static_cast<uint16_t>(bytes.size()));
}

}  // namespace

uint8_t SendDataPacket(const TIrDataPacket& packet) {
  Link.LastReply = ReplyNone;
  ForgetEarlierReplies();
  const auto head = packet.HeaderAndData();
  const auto sum = packet.Checksum();
  WriteToPort(head);
  WriteToPort(sum);
  TraceSent(head, sum, ReplyData);
  LinkWaitFor(DataReplyTimeoutMs, ReplyRecorded);
  return Link.LastReply;
}

uint8_t SendControl(TIrControlPacket& packet, uint8_t code, uint8_t wait) {
  Link.LastReply = ReplyNone;
  ForgetEarlierReplies();
  packet.Fill(code, Link.PacketFamily);
  WriteToPort(packet.Bytes());
  TraceSent(packet.Bytes().data(), packet.Bytes().size(), code);
  if (wait == 0) return ReplyTimeout;
  LinkWaitFor(ControlReplyTimeoutMs, ReplyRecorded);
  return ReplyRecorded() ? Link.LastReply : ReplyTimeout;
}

void Pause(int16_t milliseconds) {
  const platform::Tick deadline = platform::EventLoop::Current().Now() + static_cast<uint32_t>(milliseconds);
  LinkWaitUntil(deadline, ReplyRecorded);
}

int16_t TIrLink::PingOrganizer(uint32_t timeout_ms) {
  Link.LastReply = ReplyNone;
  const platform::Tick deadline = platform::EventLoop::Current().Now() + timeout_ms;
  uint8_t reply;
  do {
    const platform::Tick answer_by = platform::EventLoop::Current().Now() + ControlReplyTimeoutMs;
    reply = SendControl(*ControlPacket, ENQ, SYN);
    // ACK answers no ENQ: it is the organiser's answer to the CAN that the library sends
    // without waiting when it gives a transfer up.  The ENQ's own answer still comes (with
    // every packet of a read now kept, often right behind it); another ENQ now would draw
    // a second SYN, which would then pass for the refusal of the next block.
    while (reply == ACK && !LinkGone()) {
      Link.LastReply = ReplyNone;
      LinkWaitUntil(answer_by, ReplyRecorded);
      reply = ReplyRecorded() ? Link.LastReply : ReplyTimeout;
    }
  } while (!platform::TickIsAfter(platform::EventLoop::Current().Now(), deadline) && Link.LastReply != SYN &&
           !Link.RxCancel && !LinkGone());
  return reply == SYN ? 1 : 0;
}

int16_t TIrLink::SendBlock(const uint8_t* data, uint16_t block, uint16_t length) {
  TxPacket->BuildDataPacket(data, length, block, Link.PacketFamily);
  const uint8_t reply = SendDataPacket(*TxPacket);
  return (reply == ACK || reply == ENQ) ? 1 : 0;
}

}  // namespace tidelnk
