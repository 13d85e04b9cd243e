#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "utils/BatchQueue.h"

namespace {

using dev::utils::BatchQueue;
using std::chrono::hours;
using std::chrono::microseconds;

constexpr microseconds kForever = std::chrono::duration_cast<microseconds>(hours(1));

// Without a consumer a producer is never held up: it queues up to the
// capacity and drops what comes after; the consumer later gets the queued
// values, oldest first.
TEST(BatchQueueTest, PushesNeverWaitAndDropPastTheCapacity) {
  BatchQueue<int> queue(3, microseconds(0));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(queue.push(i));
  EXPECT_FALSE(queue.push(3));
  std::vector<int> batch;
  ASSERT_TRUE(queue.popBatch(batch, 10));
  EXPECT_EQ(batch, (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(queue.push(4));  // room again
}

// A waiting consumer does not return with the first value: values pushed
// one by one while it gathers come out as one batch, as soon as `most` of
// them are there.
TEST(BatchQueueTest, ValuesPushedWhileTheConsumerGathersComeOutAsOneBatch) {
  BatchQueue<int> queue(100, kForever);
  std::vector<int> batch;
  std::thread consumer([&] { EXPECT_TRUE(queue.popBatch(batch, 5)); });
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(queue.push(i));
    std::this_thread::yield();
  }
  consumer.join();
  EXPECT_EQ(batch, (std::vector<int>{0, 1, 2, 3, 4}));
}

// The calling thread's voluntary context switches so far (each sleep it
// woke from).
long voluntarySwitches() {
  std::ifstream status("/proc/thread-self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
  }
  return -1;
}

// A consumer that gathers sleeps until its batch is full or its time is
// up: the values pushed meanwhile, spaced out, do not wake it one by one.
TEST(BatchQueueTest, PushesWhileTheConsumerGathersDoNotWakeItEachTime) {
  constexpr int kSpaced = 50;
  BatchQueue<int> queue(100, microseconds(300000));
  std::vector<int> batch;
  long woken = -1;
  std::thread consumer([&] {
    const long before = voluntarySwitches();
    EXPECT_TRUE(queue.popBatch(batch, 100));
    woken = voluntarySwitches() - before;
  });
  for (int i = 0; i < kSpaced; ++i) {
    EXPECT_TRUE(queue.push(i));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  consumer.join();
  EXPECT_EQ(batch.size(), static_cast<std::size_t>(kSpaced));
  // The first value, the end of the gathering time, and room for a
  // spurious wake-up or a preemption.
  EXPECT_LE(woken, 4) << "wake-ups while gathering";
}

// The gathering time ends a batch short of `most`; what is left over after
// a full batch is the next batch.
TEST(BatchQueueTest, TheGatheringTimeEndsABatchAndLeftOversFollow) {
  BatchQueue<int> quick(100, microseconds(1000));
  ASSERT_TRUE(quick.push(7));
  std::vector<int> batch;
  ASSERT_TRUE(quick.popBatch(batch, 100));
  EXPECT_EQ(batch, (std::vector<int>{7}));

  BatchQueue<int> queue(100, microseconds(0));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(queue.push(i));
  std::vector<std::vector<int>> batches;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(queue.popBatch(batch, 2));
    batches.push_back(batch);
  }
  EXPECT_EQ(batches, (std::vector<std::vector<int>>{{0, 1}, {2, 3}, {4}}));
}

// Closing refuses every later push and ends a consumer's wait, whether for
// a first value or while it gathers; what waits still comes out.
TEST(BatchQueueTest, CloseRefusesPushesAndEndsWaits) {
  for (const bool gathering : {false, true}) {
    BatchQueue<int> queue(100, kForever);
    if (gathering) {
      ASSERT_TRUE(queue.push(1));
    }
    std::vector<int> batch{9};
    std::thread consumer([&] {
      if (gathering) {
        EXPECT_TRUE(queue.popBatch(batch, 5));
        EXPECT_EQ(batch, std::vector<int>{1});
      }
      EXPECT_FALSE(queue.popBatch(batch, 5));
    });
    queue.close();
    consumer.join();
    EXPECT_TRUE(batch.empty()) << gathering;
    EXPECT_FALSE(queue.push(2)) << gathering;
    EXPECT_FALSE(queue.pushFor(2, std::chrono::milliseconds(1))) << gathering;
  }
}

// A push that may wait for room takes the room a pop makes, and gives up
// when none comes in time.
TEST(BatchQueueTest, PushForWaitsForRoomUpToItsBound) {
  BatchQueue<int> queue(1, microseconds(0));
  ASSERT_TRUE(queue.push(1));
  EXPECT_FALSE(queue.pushFor(2, std::chrono::milliseconds(1)));
  std::thread producer([&] { EXPECT_TRUE(queue.pushFor(3, std::chrono::hours(1))); });
  std::vector<int> batch;
  ASSERT_TRUE(queue.popBatch(batch, 10));
  EXPECT_EQ(batch, std::vector<int>{1});
  producer.join();
  ASSERT_TRUE(queue.popBatch(batch, 10));
  EXPECT_EQ(batch, std::vector<int>{3});
}

}  // namespace
