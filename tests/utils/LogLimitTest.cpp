// The limit of lines caused from outside: per source, overall, and one
// suppression line each, whatever the number of sources.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/LogCapture.h"
#include "utils/LogLimit.h"

namespace dev {
namespace utils {
namespace {

using namespace std::chrono_literals;

TEST(LogLimitTest, BoundsEachSourceAndAllTogetherWithOneLineEach) {
  dev::test::LogCapture log;
  LogLimit limit("handshake", 2, 5, 60s);
  const auto start = LogLimit::Clock::now();
  // A source has its own allowance; the first refusal says so once.
  EXPECT_TRUE(limit.allow("10.0.0.1", start));
  EXPECT_TRUE(limit.allow("10.0.0.1", start));
  EXPECT_FALSE(limit.allow("10.0.0.1", start + 15s));
  EXPECT_FALSE(limit.allow("10.0.0.1", start + 15s));
  EXPECT_EQ(log.take(), std::vector<std::string>{
                            "Further handshake lines from 10.0.0.1 are suppressed for 45 s"});
  // Others go on until the overall bound, which the suppression line
  // counted against; then one line for all.
  EXPECT_TRUE(limit.allow("10.0.0.2", start));
  EXPECT_TRUE(limit.allow("10.0.0.3", start));
  for (int i = 4; i < 1000; ++i) EXPECT_FALSE(limit.allow("10.0.0." + std::to_string(i), start));
  EXPECT_EQ(log.take(),
            std::vector<std::string>{"Further handshake lines are suppressed for 60 s"});
  // The next window starts afresh.
  EXPECT_TRUE(limit.allow("10.0.0.1", start + 60s));
  EXPECT_TRUE(log.take().empty());
}

}  // namespace
}  // namespace utils
}  // namespace dev
