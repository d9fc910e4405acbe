// The serial line as the substitute organiser drives it: a non-blocking descriptor (a pty
// master or a real port), with the line's pace kept in both directions.  Outgoing bytes leave
// no earlier than a real line at the configured rate would have carried them; incoming bytes
// are stamped with the time at which a real line would have delivered them.  All times are
// nanoseconds of the monotonic clock; every due time is computed from a fixed base, so the
// pace does not drift with wake-up latency.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "random.h"
#include "wire.h"

namespace tidelnk::sim {

class LinePort {
 public:
  // `byte_ns`: time of one byte on the line (11 bits at the rate); 0 for an unpaced line.
  // `random`: where the false starts of SetStartNoise are drawn from.
  LinePort(int fd, double byte_ns, Random& random) : fd_(fd), byte_ns_(byte_ns), random_(random) {}

  int fd() const { return fd_; }

  // Queues one packet, behind the junk bytes and false starts of the noise settings, cut into
  // pieces by the chunk or split setting.  `joined`: right behind the packet queued last, in
  // the same write, where that one has not gone out yet and is not cut into pieces.
  void Send(const std::vector<uint8_t>& packet, int64_t now_ns, bool joined = false);
  // Writes what is due.  False on a write error other than a full output buffer (`error()`).
  [[nodiscard]] bool Pump(int64_t now_ns);
  // When Pump next has something to write; nullopt when nothing is queued or the descriptor
  // is full (then wait for it to become writable and call OnWritable).
  std::optional<int64_t> NextWrite() const;
  bool WaitingForWritable() const { return blocked_; }
  void OnWritable() { blocked_ = false; }
  bool Idle() const { return segments_.empty(); }
  // When the last queued byte is due (now or earlier when nothing is queued).
  int64_t LastDue(int64_t now_ns) const { return tx_clock_ > now_ns ? tx_clock_ : now_ns; }
  // When the last write to the line was made.
  int64_t LastWrite() const { return last_write_ns_; }

  // Every packet from now on in pieces of `size` bytes, `gap_ns` apart (size 0: uncut).
  void SetChunk(size_t size, int64_t gap_ns);
  // Every packet from now on cut at 1 to 3 random points, the pieces 1 to 8 ms apart, drawn
  // from a generator of its own seeded with `seed`.  It replaces the chunk setting and back.
  void SetSplit(uint64_t seed);
  // `count` junk bytes (never a start mark) before every packet.
  void SetNoise(size_t count) { noise_ = count; }
  // `count` false starts before every packet: 00h 00h 96h and a byte of no packet type, or a
  // packet header cut short.
  void SetStartNoise(size_t count) { start_noise_ = count; }
  // Back to whole packets without noise.
  void ClearShaping();

  // The false starts that SetStartNoise puts before a packet, appended to `out`.
  static void AppendFalseStarts(size_t count, Random& random, std::vector<uint8_t>& out);

  enum class ReadResult { Ok, Closed, Error };
  // Reads everything waiting and feeds it to `parser`.
  [[nodiscard]] ReadResult Read(int64_t now_ns, StreamParser& parser);

  int error() const { return error_; }

 private:
  struct Piece {
    size_t end;      // the piece ends before this byte of the segment
    int64_t gap_ns;  // pause after it
  };
  struct Segment {
    std::vector<uint8_t> bytes;
    size_t pos = 0;
    int64_t base_ns = 0;        // byte i is due at base + (i + 1) * byte time
    std::vector<Piece> pieces;  // empty: the bytes go as they are due
    size_t piece = 0;           // the piece being written
  };

  int64_t Due(const Segment& segment, size_t index) const;
  std::vector<Piece> Cut(size_t size);

  int fd_;
  double byte_ns_;
  std::deque<Segment> segments_;
  int64_t tx_clock_ = 0;  // when the last queued byte is due
  int64_t rx_clock_ = 0;  // when the last byte read was complete on the line
  int64_t last_write_ns_ = INT64_MIN / 2;  // long ago: the first byte goes when due
  int64_t piece_gate_ns_ = 0;  // no piece leaves before this
  size_t chunk_size_ = 0;
  int64_t chunk_gap_ns_ = 0;
  std::optional<Random> split_;
  size_t noise_ = 0;
  size_t start_noise_ = 0;
  Random& random_;
  bool blocked_ = false;
  int error_ = 0;
};

}  // namespace tidelnk::sim
