#include <ctime>

#include <gtest/gtest.h>

#include "utils/timestamp.h"

namespace {

TEST(NowSecondTimestampTest, IsUnixTimeInSecondsAndNeverDecreases) {
  const uint64_t before = static_cast<uint64_t>(std::time(nullptr));
  uint64_t last = dev::utils::nowSecondTimestamp();
  for (int i = 0; i < 1000; ++i) {
    const uint64_t now = dev::utils::nowSecondTimestamp();
    ASSERT_GE(now, last);
    last = now;
  }
  const uint64_t after = static_cast<uint64_t>(std::time(nullptr));
  EXPECT_GE(last, before);
  EXPECT_LE(last, after);
}

}  // namespace
