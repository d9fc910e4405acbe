#include "platform/byte_queue.h"

#include <gtest/gtest.h>

#include <vector>

namespace tidelnk::platform {
namespace {

std::vector<uint8_t> TakeAll(ByteQueue& queue) {
  std::vector<uint8_t> out(queue.Count() + 4, 0xEE);
  out.resize(queue.Take(out.data(), out.size()));
  return out;
}

TEST(ByteQueue, KeepsOrderAcrossTheWrapAndTakesOnlyWhatFits) {
  ByteQueue queue;
  queue.Allocate(5);
  const uint8_t first[] = {1, 2, 3};
  const uint8_t second[] = {4, 5, 6, 7, 8};
  EXPECT_EQ(queue.Put(first, 3), 3u);
  uint8_t two[2];
  EXPECT_EQ(queue.Take(two, 2), 2u);
  EXPECT_EQ(two[0], 1);
  EXPECT_EQ(two[1], 2);
  // 3 waits at index 2: free space runs to the end (2 bytes), then wraps to the front.
  EXPECT_EQ(queue.FreeRun().size(), 2u);
  EXPECT_EQ(queue.Put(second, 5), 4u);  // one does not fit
  EXPECT_EQ(queue.Free(), 0u);
  EXPECT_TRUE(queue.FreeRun().empty());
  EXPECT_EQ(queue.QueuedRun().size(), 3u);  // 3, 4, 5 up to the end of the storage
  EXPECT_EQ(TakeAll(queue), (std::vector<uint8_t>{3, 4, 5, 6, 7}));
  EXPECT_EQ(queue.FreeRun().size(), 5u);  // empty again: one run from the start

  // Reading into the free run and consuming from the queued run, as the port does.
  queue.Put(first, 3);
  queue.Consume(2);
  auto run = queue.FreeRun();
  ASSERT_EQ(run.size(), 2u);
  run[0] = 9;
  queue.Commit(1);
  EXPECT_EQ(queue.FreeRun().size(), 1u);  // the last byte of the storage
  EXPECT_EQ(TakeAll(queue), (std::vector<uint8_t>{3, 9}));
}

// The whole storage, as the free run of an empty queue shows it.
std::vector<uint8_t> Storage(ByteQueue& queue) {
  EXPECT_EQ(queue.Count(), 0u);
  const auto run = queue.FreeRun();
  return {run.begin(), run.end()};
}

TEST(ByteQueue, BytesMarkedSecretAreWipedAsTheyLeaveAndNoOthers) {
  ByteQueue queue;
  queue.Allocate(8);
  const uint8_t older[] = {1, 2, 3, 4, 5, 6};
  const uint8_t secret[] = {0x51, 0x52, 0x53, 0x54, 0x55};
  const uint8_t after[] = {0x77};
  queue.Put(older, 6);
  uint8_t out[8];
  ASSERT_EQ(queue.Take(out, 4), 4u);  // 5 and 6 wait at the end of the storage
  ASSERT_EQ(queue.Put(secret, 5), 5u);  // from index 6 round to index 2
  queue.MarkSecret();
  ASSERT_EQ(queue.Put(after, 1), 1u);   // index 3, not marked

  ASSERT_EQ(queue.Take(out, 3), 3u);  // taken in parts, across the wrap
  ASSERT_EQ(queue.Take(out + 3, 5), 5u);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 8), (std::vector<uint8_t>{5, 6, 0x51, 0x52, 0x53, 0x54, 0x55, 0x77}));
  // Every byte queued when it was marked is wiped (the two older ones with it); the later
  // one is not.
  EXPECT_EQ(Storage(queue), (std::vector<uint8_t>{0, 0, 0, 0x77, 0, 0, 0, 0}));

  // Dropped unsent, as when the device goes.
  ASSERT_EQ(queue.Put(secret, 2), 2u);
  queue.MarkSecret();
  ASSERT_EQ(queue.Put(older, 2), 2u);
  queue.Clear();
  EXPECT_EQ(Storage(queue), (std::vector<uint8_t>{0, 0, 1, 2, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace tidelnk::platform
