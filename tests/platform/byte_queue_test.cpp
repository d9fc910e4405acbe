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

}  // namespace
}  // namespace tidelnk::platform
