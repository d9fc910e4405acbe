// Paced writes and line-time stamping of reads.
#include "line_port.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

namespace tidelnk::sim {

namespace {

// Paced bytes are written in small steps rather than one write per byte: at most one write per
// step, except that the last byte of a packet is never held back.
constexpr int64_t kStepNs = 2'000'000;

// Junk that can never form a start mark (no 00h, no 96h).
constexpr uint8_t kNoiseByte = 0x55;

}  // namespace

int64_t LinePort::Due(const Segment& segment, size_t index) const {
  return segment.base_ns + static_cast<int64_t>(std::llround(static_cast<double>(index + 1) * byte_ns_));
}

size_t LinePort::PieceEnd(const Segment& segment) const {
  const size_t piece = (segment.pos / chunk_size_ + 1) * chunk_size_;
  return std::min(piece, segment.bytes.size());
}

void LinePort::Send(const std::vector<uint8_t>& packet, int64_t now_ns) {
  Segment segment;
  segment.bytes.assign(noise_, kNoiseByte);
  segment.bytes.insert(segment.bytes.end(), packet.begin(), packet.end());
  segment.base_ns = std::max(tx_clock_, now_ns);
  tx_clock_ = Due(segment, segment.bytes.size() - 1);
  segments_.push_back(std::move(segment));
}

bool LinePort::Pump(int64_t now_ns) {
  while (!segments_.empty() && !blocked_) {
    Segment& segment = segments_.front();
    const size_t size = segment.bytes.size();
    size_t end;
    if (chunk_size_ > 0) {
      if (now_ns < chunk_gate_ns_) return true;
      end = PieceEnd(segment);
      if (Due(segment, end - 1) > now_ns) return true;
    } else {
      // Bytes 0 .. end-1 are due.
      if (byte_ns_ <= 0) {
        end = size;
      } else {
        const double elapsed = static_cast<double>(now_ns - segment.base_ns);
        end = elapsed <= 0 ? 0 : std::min(size, static_cast<size_t>(std::floor(elapsed / byte_ns_)));
        // Rounding of Due() may put the due time of a byte a nanosecond ahead of the division.
        while (end < size && Due(segment, end) <= now_ns) ++end;
      }
      if (end <= segment.pos) return true;
    }
    const ssize_t written = ::write(fd_, segment.bytes.data() + segment.pos, end - segment.pos);
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        blocked_ = true;
        return true;
      }
      error_ = errno;
      return false;
    }
    last_write_ns_ = now_ns;
    const bool whole = static_cast<size_t>(written) == end - segment.pos;
    segment.pos += static_cast<size_t>(written);
    if (chunk_size_ > 0 && segment.pos == end) chunk_gate_ns_ = now_ns + chunk_gap_ns_;
    if (segment.pos == size) segments_.pop_front();
    if (!whole) blocked_ = true;  // the descriptor took only part: wait until it is writable
  }
  return true;
}

std::optional<int64_t> LinePort::NextWrite() const {
  if (segments_.empty() || blocked_) return std::nullopt;
  const Segment& segment = segments_.front();
  if (chunk_size_ > 0) return std::max(Due(segment, PieceEnd(segment) - 1), chunk_gate_ns_);
  const int64_t next = Due(segment, segment.pos);
  const int64_t last = Due(segment, segment.bytes.size() - 1);
  return std::max(next, std::min(last_write_ns_ + kStepNs, last));
}

LinePort::ReadResult LinePort::Read(int64_t now_ns, StreamParser& parser) {
  uint8_t buffer[4096];
  for (;;) {
    const ssize_t count = ::read(fd_, buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return ReadResult::Ok;
      error_ = errno;
      return errno == EIO ? ReadResult::Closed : ReadResult::Error;
    }
    if (count == 0) return ReadResult::Closed;
    // A real line delivers the bytes one after another from when it was last free.
    const int64_t start = std::max(rx_clock_, now_ns);
    const auto n = static_cast<size_t>(count);
    parser.Feed(buffer, n, now_ns, start + static_cast<int64_t>(std::llround(byte_ns_)), byte_ns_);
    rx_clock_ = start + static_cast<int64_t>(std::llround(static_cast<double>(n) * byte_ns_));
  }
}

}  // namespace tidelnk::sim
