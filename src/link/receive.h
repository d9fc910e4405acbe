// Receiving from the organiser: the receive handler's read size, what it holds
// between reads, and the throwing away of waiting input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "link/packets.h"
#include "serial/serial_port.h"

namespace tidelnk {

// A notification reads at most this many bytes; the rest stays queued.
inline constexpr uint16_t MaxReadLength = 550;
// The start of a packet is completed from later reads only while they follow within this
// time; an older remainder is line noise or a packet the organiser gave up on.  It is longer
// than a whole data packet takes at 9600 baud (606 ms), since the rest of a packet may come
// as one read at its end, and shorter than the organiser's shortest reply time.  Packets
// kept behind the reply of a read (an ENQ right behind an ACK) last as long from that
// read, and only until the library next writes.
inline constexpr uint32_t PendingPacketLifetimeMs = 1000;
// The most that is held from one read to the next: a read's worth of packets behind its
// reply, and an unfinished packet at the end of them.
inline constexpr size_t MaxHeldLength = 2 + DataImageSize + MaxReadLength;

// What the bytes held from earlier reads and `queued` (the port's input queue, oldest first)
// hold: a reply that is whole (the reply the next read would record is a sound control
// packet or a data packet that passed its checksum), which the port then hands on at once
// instead of after its quiet time; or a packet that has not all arrived, with how many of
// its bytes at least are still to come.  Changes nothing.
SerialPort::WaitingInput ExamineWaiting(std::span<const uint8_t> queued);

// Reads once, at most MaxReadLength bytes, and discards them, with any unfinished packet.
void DrainInput();

// Run just before the library writes to the organiser: nothing that arrived before a write
// can answer it.  The packets kept behind an earlier reply go, with whatever whole packets
// the port has queued.  A control packet still arriving is taken off whole when its rest
// comes, and never recorded; a data block still arriving counts when it is whole, since its
// number tells what it is.
void ForgetEarlierReplies();

}  // namespace tidelnk
