// Receiving from the organiser: the receive handler's read size and the
// throwing away of waiting input.
#pragma once

#include <cstdint>

namespace tidelnk {

// A notification reads at most this many bytes; the rest stays queued.
inline constexpr uint16_t MaxReadLength = 550;
// The start of a packet is completed from later reads only while they follow within this
// time; an older remainder is line noise or a packet the organiser gave up on.  It is longer
// than a whole data packet takes at 9600 baud (606 ms), since the rest of a packet may come
// as one read at its end, and shorter than the organiser's shortest reply time.
inline constexpr uint32_t PendingPacketLifetimeMs = 1000;

// Reads once, at most MaxReadLength bytes, and discards them, with any unfinished packet.
void DrainInput();

}  // namespace tidelnk
