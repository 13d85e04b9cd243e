#include <ctime>

#include <gtest/gtest.h>

#include "utils/timestamp.h"

namespace {

// The precise real-time clock's seconds. (time() reads a coarser clock that
// may still show the last second when the precise one has turned.)
uint64_t realTimeSeconds() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<uint64_t>(now.tv_sec);
}

TEST(NowSecondTimestampTest, IsUnixTimeInSecondsAndNeverDecreases) {
  const uint64_t before = realTimeSeconds();
  uint64_t last = dev::utils::nowSecondTimestamp();
  for (int i = 0; i < 1000; ++i) {
    const uint64_t now = dev::utils::nowSecondTimestamp();
    ASSERT_GE(now, last);
    last = now;
  }
  const uint64_t after = realTimeSeconds();
  EXPECT_GE(last, before);
  EXPECT_LE(last, after);
}

}  // namespace
