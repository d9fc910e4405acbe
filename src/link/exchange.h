// The timed steps every exchange with the organiser is made of.  Each waits
// with the link's reply wait, so the organiser's answers (and everything else
// of the caller's thread) are served while it waits.
#pragma once

#include <cstdint>

#include "link/packets.h"

namespace tidelnk {

inline constexpr uint32_t DataReplyTimeoutMs = 3000;
inline constexpr uint32_t ControlReplyTimeoutMs = 2000;
inline constexpr uint32_t PingTimeoutMs = 10000;

// Sends the packet built in `packet` and waits up to 3000 ms for any reply: the reply, or 0.
uint8_t SendDataPacket(const TIrDataPacket& packet);
// Sends a control packet; with a non-zero `wait`, waits up to 2000 ms for any reply.
// The reply, or ReplyTimeout when none came or when not waiting.
uint8_t SendControl(TIrControlPacket& packet, uint8_t code, uint8_t wait);
// Lets `milliseconds` pass while messages are served; ends early once LastReply is not 0
// (LastReply is not cleared first).
void Pause(int16_t milliseconds);

}  // namespace tidelnk
