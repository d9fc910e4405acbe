// The comm driver's input and output queues: a ring buffer of fixed size whose
// free space and queued bytes are handed out as contiguous runs, so that the
// device reads into it and writes from it without a copy.  Bytes marked as a
// secret are wiped from the storage as they leave it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tidelnk::platform {

class ByteQueue {
 public:
  ByteQueue() = default;
  ByteQueue(const ByteQueue&) = delete;
  ByteQueue& operator=(const ByteQueue&) = delete;
  ~ByteQueue() { Clear(); }

  // Empties the queue and gives it room for `size` bytes (throws std::bad_alloc).
  void Allocate(size_t size);
  size_t Count() const { return count_; }
  size_t Free() const { return data_.size() - count_; }
  void Clear();

  // Every byte queued now is a secret: its place in the storage is wiped as it leaves
  // (consumed, taken or cleared, also when the queue goes).
  void MarkSecret() { secret_ = count_; }

  // The longest run of free space that follows the queued bytes; Commit(n) queues the
  // first `n` bytes written into it.
  std::span<uint8_t> FreeRun();
  void Commit(size_t n) { count_ += n; }

  // The longest run of queued bytes from the oldest on; Consume(n) drops its first `n`.
  std::span<const uint8_t> QueuedRun() const;
  void Consume(size_t n);

  // Queues as much of `in` as fits; the bytes taken.
  size_t Put(const uint8_t* in, size_t n);
  // Moves up to `n` of the oldest bytes to `out`; the bytes moved.
  size_t Take(uint8_t* out, size_t n);
  // Copies up to `n` of the oldest bytes to `out` and leaves them queued; the bytes copied.
  size_t Peek(uint8_t* out, size_t n) const;

 private:
  // Wipes the places of the first `n` queued bytes that are still marked secret.
  void WipeLeaving(size_t n);

  std::vector<uint8_t> data_;
  size_t head_ = 0;
  size_t count_ = 0;
  size_t secret_ = 0;  // the queued bytes from the oldest on that are marked secret
};

}  // namespace tidelnk::platform
