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
constexpr int64_t StepNs = 2'000'000;

// Junk that can never form a start mark (no 00h, no 96h).
constexpr uint8_t NoiseByte = 0x55;

// Pieces of a split packet are 1 to 8 ms apart, around the few ms of quiet after which a
// reader takes what has come: some pieces reach it apart, some together.
constexpr uint32_t SplitGapStepNs = 1'000'000;
constexpr uint32_t SplitGapSteps = 8;

bool IsPacketType(uint8_t type) { return type == 0x81 || type == 0x82 || type == 0x91 || type == 0x92; }

}  // namespace

int64_t LinePort::Due(const Segment& segment, size_t index) const {
  return segment.base_ns + static_cast<int64_t>(std::llround(static_cast<double>(index + 1) * byte_ns_));
}

void LinePort::SetChunk(size_t size, int64_t gap_ns) {
  chunk_size_ = size;
  chunk_gap_ns_ = gap_ns;
  split_.reset();
}

void LinePort::SetSplit(uint64_t seed) {
  chunk_size_ = 0;
  split_.emplace(seed);
}

void LinePort::ClearShaping() {
  chunk_size_ = 0;
  split_.reset();
  noise_ = 0;
  start_noise_ = 0;
}

void LinePort::AppendFalseStarts(size_t count, Random& random, std::vector<uint8_t>& out) {
  static constexpr uint8_t Types[] = {0x81, 0x82, 0x91, 0x92};
  for (size_t i = 0; i < count; ++i) {
    out.insert(out.end(), {0x00, 0x00, 0x96});
    if (random.Below(2) == 0) {
      // A type byte of no packet (nor a zero or a start mark, which would begin another start).
      uint8_t type;
      do {
        type = static_cast<uint8_t>(random.Below(256));
      } while (type == 0x00 || type == 0x96 || IsPacketType(type));
      out.push_back(type);
      continue;
    }
    // A header cut short: a control packet without its code, or a data header that stops
    // before its length.
    const uint8_t type = Types[random.Below(4)];
    out.push_back(type);
    if (type == 0x82 || type == 0x92) continue;
    const uint8_t header[] = {0x10, static_cast<uint8_t>(random.Below(256)), static_cast<uint8_t>(random.Below(256)),
                              0x01, 0x40, 0xFE};
    out.insert(out.end(), header, header + random.Below(std::size(header) + 1));
  }
}

std::vector<LinePort::Piece> LinePort::Cut(size_t size) {
  std::vector<Piece> pieces;
  if (chunk_size_ > 0) {
    for (size_t end = chunk_size_; end < size + chunk_size_; end += chunk_size_) {
      pieces.push_back({std::min(end, size), chunk_gap_ns_});
    }
  } else if (split_ && size > 1) {
    const uint32_t cuts = 1 + split_->Below(3);
    std::vector<size_t> ends;
    for (uint32_t i = 0; i < cuts; ++i) ends.push_back(1 + split_->Below(static_cast<uint32_t>(size - 1)));
    std::sort(ends.begin(), ends.end());
    ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
    for (size_t end : ends) pieces.push_back({end, int64_t{SplitGapStepNs} * (1 + split_->Below(SplitGapSteps))});
    pieces.push_back({size, 0});
  }
  return pieces;
}

void LinePort::Send(const std::vector<uint8_t>& packet, int64_t now_ns, bool joined) {
  if (joined && !segments_.empty() && segments_.back().pieces.empty() && segments_.back().pos == 0) {
    Segment& last = segments_.back();
    last.bytes.insert(last.bytes.end(), packet.begin(), packet.end());
    tx_clock_ = Due(last, last.bytes.size() - 1);
    return;
  }
  Segment segment;
  segment.bytes.assign(noise_, NoiseByte);
  AppendFalseStarts(start_noise_, random_, segment.bytes);
  segment.bytes.insert(segment.bytes.end(), packet.begin(), packet.end());
  segment.base_ns = std::max(tx_clock_, now_ns);
  segment.pieces = Cut(segment.bytes.size());
  tx_clock_ = Due(segment, segment.bytes.size() - 1);
  segments_.push_back(std::move(segment));
}

bool LinePort::Pump(int64_t now_ns) {
  while (!segments_.empty() && !blocked_) {
    Segment& segment = segments_.front();
    const size_t size = segment.bytes.size();
    size_t end;
    if (!segment.pieces.empty()) {
      if (now_ns < piece_gate_ns_) return true;
      end = segment.pieces[segment.piece].end;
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
    if (!segment.pieces.empty() && segment.pos == end) {
      piece_gate_ns_ = now_ns + segment.pieces[segment.piece].gap_ns;
      ++segment.piece;
    }
    if (segment.pos == size) segments_.pop_front();
    if (!whole) blocked_ = true;  // the descriptor took only part: wait until it is writable
  }
  return true;
}

std::optional<int64_t> LinePort::NextWrite() const {
  if (segments_.empty() || blocked_) return std::nullopt;
  const Segment& segment = segments_.front();
  if (!segment.pieces.empty()) return std::max(Due(segment, segment.pieces[segment.piece].end - 1), piece_gate_ns_);
  const int64_t next = Due(segment, segment.pos);
  const int64_t last = Due(segment, segment.bytes.size() - 1);
  return std::max(next, std::min(last_write_ns_ + StepNs, last));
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
