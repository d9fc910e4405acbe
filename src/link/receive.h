// Receiving from the organiser: the receive handler's read size and the
// throwing away of waiting input.
#pragma once

#include <cstdint>

namespace tidelnk {

// A notification reads at most this many bytes; the rest stays queued.
inline constexpr uint16_t MaxReadLength = 550;
// The start of a packet is completed from later reads only while they follow within this
// time; an older remainder is line noise or a packet the organiser gave up on.
inline constexpr uint32_t PendingPacketLifetimeMs = 250;

// Reads once, at most MaxReadLength bytes, and discards them, with any unfinished packet.
void DrainInput();

}  // namespace tidelnk
