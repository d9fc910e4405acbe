// The ring buffer of the comm driver's queues.
#include "platform/byte_queue.h"

#include <algorithm>

#include "platform/secret_store.h"

namespace tidelnk::platform {

// Moves bytes through a ring in fixed storage, where the oldest byte sits at head_ and count_
// bytes follow it, wrapping past the end. Put fills free runs and commits them; Take copies queued
// runs out and consumes them. Secret bytes are wiped before head_ moves past them, so Allocate
// also clears first, while the old storage is still there.
void ByteQueue::Allocate(size_t size) {
  Clear();
  data_.assign(size, 0);
}

void ByteQueue::Clear() {
  WipeLeaving(count_);
  head_ = count_ = 0;
}

// Must run before head_ moves, since the wipe starts there. With 8 bytes of storage, head_ 6 and n
// 4, it wipes places 6 and 7, then 0 and 1.
void ByteQueue::WipeLeaving(size_t n) {
  n = std::min(n, secret_);
  if (n == 0) return;
  secret_ -= n;
  const size_t first = std::min(n, data_.size() - head_);
  WipeSecret(data_.data() + head_, first);
  WipeSecret(data_.data(), n - first);
}

std::span<uint8_t> ByteQueue::FreeRun() {
  // Also keeps the modulo below from dividing by zero while nothing is allocated.
  if (Free() == 0) return {};
  const size_t tail = (head_ + count_) % data_.size();
  // Free space runs from the tail to the end of the storage, or up to the head where the
  // queued bytes have wrapped round.
  const size_t run = tail >= head_ ? data_.size() - tail : head_ - tail;
  return {data_.data() + tail, run};
}

std::span<const uint8_t> ByteQueue::QueuedRun() const {
  return {data_.data() + head_, std::min(count_, data_.size() - head_)};
}

void ByteQueue::Consume(size_t n) {
  WipeLeaving(n);
  head_ = (head_ + n) % data_.size();
  count_ -= n;
  // An empty queue restarts at 0, so the next free run is the whole storage.
  if (count_ == 0) head_ = 0;
}

size_t ByteQueue::Put(const uint8_t* in, size_t n) {
  n = std::min(n, Free());
  // Takes at most two turns, the second when the free space wraps.
  for (size_t done = 0; done < n;) {
    const auto run = FreeRun();
    const size_t part = std::min(run.size(), n - done);
    std::copy_n(in + done, part, run.data());
    Commit(part);
    done += part;
  }
  return n;
}

size_t ByteQueue::Take(uint8_t* out, size_t n) {
  n = std::min(n, count_);
  for (size_t done = 0; done < n;) {
    const auto run = QueuedRun();
    const size_t part = std::min(run.size(), n - done);
    std::copy_n(run.data(), part, out + done);
    Consume(part);
    done += part;
  }
  return n;
}

size_t ByteQueue::Peek(uint8_t* out, size_t n) const {
  n = std::min(n, count_);
  const size_t first = std::min(n, data_.size() - head_);
  std::copy_n(data_.data() + head_, first, out);
  std::copy_n(data_.data(), n - first, out + first);
  return n;
}

}  // namespace tidelnk::platform
