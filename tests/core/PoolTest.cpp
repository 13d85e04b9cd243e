// Item pools: what is admitted, replacement by hash, the bound, and taking
// items against a count and a byte budget.

#include <limits>
#include <memory>

#include <gtest/gtest.h>

#include "ChainHarness.h"
#include "core/Pool.h"
#include "core/protoWire.h"

namespace {

using dev::core::Pool;
using dev::core::Transaction;
using dev::core::Vote;

class PoolTest : public ::testing::Test {
 protected:
  // Declared before the pool, whose initializer uses it.
  harness::KeyPtr key = harness::keyNumber(5);
  Pool<Transaction> pool{key.get()};
};

TEST_F(PoolTest, AddsSealedItemsAndReplacesOneWithTheSameHash) {
  const auto first = harness::transactionOf(key, 1);
  // A second object with the same content, so that comparing pointers below can tell which of the
  // two the pool kept.
  const auto sameHash = std::make_shared<Transaction>(*first->toProto(true));
  ASSERT_EQ(first->getHash(), sameHash->getHash());
  EXPECT_TRUE(pool.add(first));
  EXPECT_TRUE(pool.add(harness::transactionOf(key, 2)));
  EXPECT_TRUE(pool.add(sameHash));
  EXPECT_EQ(pool.size(), 2u);

  std::size_t budget = std::numeric_limits<std::size_t>::max();
  bool newerKept = false;
  // Compares shared pointers, not contents: it is true only if the later object took the place of
  // the first.
  for (const auto& tx : pool.take(10, budget)) newerKept |= tx == sameHash;
  EXPECT_TRUE(newerKept);
  EXPECT_EQ(pool.byteSize(), 0u);
}

TEST_F(PoolTest, RefusesItemsWhoseSealFailsOrThatAreMalformed) {
  auto proto = harness::transactionOf(key, 1)->toProto(true);
  proto->set_data("x");  // hash no longer matches
  EXPECT_FALSE(pool.add(std::make_shared<Transaction>(*proto)));
  // Starts again from a valid item, so the signature is its only defect.
  proto = harness::transactionOf(key, 1)->toProto(true);
  proto->set_signature(std::string(63, '\1'));  // wrong width
  EXPECT_FALSE(pool.add(std::make_shared<Transaction>(*proto)));
  EXPECT_FALSE(pool.add(nullptr));
  EXPECT_EQ(pool.size(), 0u);
}

TEST_F(PoolTest, AnItemBeyondTheBoundIsRefusedWithALogLine) {
  const auto tx = harness::transactionOf(key, 1);
  const std::size_t itemBytes = tx->encodedSize(true);
  // Room for exactly two items of this size, so the third is one too many.
  Pool<Transaction> small(key.get(), 2 * itemBytes);
  ASSERT_TRUE(small.add(tx));
  ASSERT_TRUE(small.add(harness::transactionOf(key, 2)));
  harness::LogCapture log;
  EXPECT_FALSE(small.add(harness::transactionOf(key, 3)));
  EXPECT_TRUE(small.add(tx));  // a replacement needs no room
  EXPECT_EQ(small.size(), 2u);
  EXPECT_EQ(log.count(google::GLOG_ERROR, "The transaction pool is full"), 1u);
}

TEST_F(PoolTest, TakeStopsAtTheCountAndSkipsWhatDoesNotFit) {
  Pool<Vote> votes(key.get());
  const auto big = harness::voteOf(key, std::string(1000, 'a'));
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(votes.add(harness::voteOf(harness::keyNumber(10 + i), "0" + std::to_string(i))));
  ASSERT_TRUE(votes.add(big));
  // An item is charged at its size as a field of the enclosing message, which is more than its own
  // encoding.
  const std::size_t smallEntry =
      dev::core::wire::messageFieldSize(harness::voteOf(key, "00")->encodedSize(true));

  // The big vote may come up before three small ones are found, so take has to pass over it and go
  // on instead of stopping there.
  std::size_t budget = 3 * smallEntry;  // room for three small ones, never the big one
  const auto taken = votes.take(std::numeric_limits<std::size_t>::max(), budget);
  EXPECT_EQ(taken.size(), 3u);
  // take lowers the caller's budget by what it used, which is why it is set anew before the next
  // calls.
  EXPECT_EQ(budget, 0u);
  EXPECT_TRUE(votes.contains(big->getHash()));
  // Six were added and three taken, leaving two small votes and the big one.
  EXPECT_EQ(votes.size(), 3u);

  budget = std::numeric_limits<std::size_t>::max();
  EXPECT_EQ(votes.take(1, budget).size(), 1u);
  EXPECT_EQ(votes.take(0, budget).size(), 0u);
  EXPECT_EQ(votes.size(), 2u);

  // Two votes were left after one more was taken; the three given back make five.
  votes.restore(taken);
  EXPECT_EQ(votes.size(), 5u);
}

}  // namespace
