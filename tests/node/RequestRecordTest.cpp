// The announcement thread's record of requested blocks forgets by age: a
// flood of announced headers that name no real block never makes the node
// ask every announcer of a real block for it.
#include <string>

#include <gtest/gtest.h>

#include "node/RequestRecord.h"

namespace dev {
namespace node {
namespace {

constexpr int64_t ms = 1000000;

TEST(RequestRecordTest, RepeatsARequestOnlyAfterTheRepeatTimeWhateverElseIsAnnounced) {
  RequestRecord record;
  EXPECT_TRUE(record.shouldRequest("real", 0));
  // Announcements of random headers in between.
  for (int i = 0; i < 100; ++i)
    EXPECT_TRUE(record.shouldRequest("random" + std::to_string(i), i * ms));
  EXPECT_FALSE(record.shouldRequest("real", 500 * ms));  // a second announcer
  EXPECT_TRUE(record.shouldRequest("real", RequestRecord::repeatNanoseconds));
  // Old entries are gone; the record stays within its capacity under a flood.
  for (std::size_t i = 0; i < 3 * RequestRecord::capacity; ++i)
    record.shouldRequest("flood" + std::to_string(i), 2 * RequestRecord::repeatNanoseconds);
  EXPECT_LE(record.size(), RequestRecord::capacity);
}

}  // namespace
}  // namespace node
}  // namespace dev
