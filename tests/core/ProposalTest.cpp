// Block proposal and fork choice: what a proposed block carries, what stays
// pooled, the parent it is built on, the items a refused block returns, and
// which items a pool admits at all.

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "ChainHarness.h"
#include "core/Punish.h"
#include "core/SealEngine.h"
#include "core/blockSpace.h"
#include "core/protoWire.h"

namespace {

using dev::core::SealEngine;
using harness::Chain;
using harness::childOf;
using harness::keyNumber;
using harness::voteOf;

const uint64_t G = Chain::G;

class Proposal : public ::testing::Test {
 protected:
  explicit Proposal(uint32_t txLimit = 8192)
      : me(keyNumber(1)), sender(keyNumber(9)), c(me, {voteOf(me, "10")}, txLimit) {
    c.at(Chain::T + 1);
  }
  void poolTransactions(unsigned count) {
    for (unsigned i = 0; i < count; ++i)
      ASSERT_TRUE(c.chain.transactionPool().add(harness::transactionOf(sender, i)));
  }
  SealEngine& engine() { return c.chain.engine(); }

  harness::KeyPtr me, sender;
  Chain c;
};

TEST_F(Proposal, CarriesTransactionsUpToTheLimitAndLeavesTheRestPooled) {
  poolTransactions(10000);
  const auto block = engine().proposeNewBlock(2);
  ASSERT_EQ(block->getTransactions().size(), 8192u);
  EXPECT_EQ(c.chain.transactionPool().size(), 1808u);
  std::set<std::string> carried;
  for (const auto& tx : block->getTransactions()) {
    carried.insert(tx->getHash().toString(false));
    EXPECT_FALSE(c.chain.transactionPool().contains(tx->getHash()));
  }
  EXPECT_EQ(carried.size(), 8192u);
  EXPECT_TRUE(block->verifySeal(me.get()));
}

class ProposalWithoutTransactions : public Proposal {
 protected:
  ProposalWithoutTransactions() : Proposal(0) {}
};

TEST_F(ProposalWithoutTransactions, ALimitOfZeroTakesNoneButStillTakesVotes) {
  poolTransactions(5);
  ASSERT_TRUE(c.chain.votePool().add(voteOf(sender, "77")));
  const auto block = engine().proposeNewBlock(2);
  EXPECT_TRUE(block->getTransactions().empty());
  EXPECT_EQ(block->getVotes().size(), 1u);
  EXPECT_EQ(c.chain.transactionPool().size(), 5u);
  EXPECT_EQ(c.chain.votePool().size(), 0u);
}

TEST_F(Proposal, EmptyPoolsGiveASealedEmptyBlockOnTheParentWithTheNodesKey) {
  harness::LogCapture log;
  engine().setLabel(30303);
  const auto parent = childOf(c.genesis, 6, me, G + 1);
  ASSERT_TRUE(c.chain.ledger().storageNewBlock(parent));
  const auto block = engine().proposeNewBlockFromParent(9, parent);
  EXPECT_EQ(block->getHeight(), 9u);
  EXPECT_EQ(block->getIndex(), 3u);
  EXPECT_EQ(block->getHeader()->getParentHash(), parent->getHeader()->getHash());
  EXPECT_EQ(block->getProposerPubKey(), me->getPublicKey());
  EXPECT_EQ(block->getHeader()->getTimestamp(), G + Chain::T + 1);
  EXPECT_EQ(block->getHeader()->getExtraData().size(), 64u);
  EXPECT_TRUE(block->getVotes().empty() && block->getTransactions().empty() &&
              block->getPunishes().empty());
  EXPECT_TRUE(block->verifySeal(me.get()));
  EXPECT_EQ(log.count(google::GLOG_INFO, "30303 🔨 proposed new block, height: 9, index: 3"), 1u);
}

TEST_F(Proposal, ForkChoiceDrawsAmongEveryStoredBlockOfTheHighestIndex) {
  const auto older = childOf(c.genesis, 2, me, G + 1);
  const auto newer = childOf(c.genesis, 3, me, G + 2);
  ASSERT_TRUE(c.chain.ledger().storageNewBlock(older));
  ASSERT_TRUE(c.chain.ledger().storageNewBlock(newer));
  std::set<std::string> chosen;
  for (int draw = 0; draw < 200 && chosen.size() < 2; ++draw)
    chosen.insert(engine().forkChoice({older})->getHeader()->getHash().toString(false));
  EXPECT_EQ(chosen.size(), 2u);
  EXPECT_EQ(engine().forkChoice({}), nullptr);
  EXPECT_EQ(engine().proposeNewBlock(4)->getIndex(), 3u);
}

TEST_F(Proposal, ARefusedOwnBlockPutsItsItemsBackIntoThePools) {
  poolTransactions(3);
  ASSERT_TRUE(c.chain.votePool().add(voteOf(sender, "01")));
  ASSERT_TRUE(c.chain.votePool().add(voteOf(keyNumber(8), "02")));
  auto punish =
      std::make_shared<dev::core::Punish>(harness::bytes<32>("01"), harness::bytes<64>("02"),
                                          harness::bytes<32>("03"), harness::bytes<64>("04"));
  punish->setHeight(2);
  punish->seal(sender.get());
  ASSERT_TRUE(c.chain.punishPool().add(punish));

  const auto block = engine().proposeNewBlockFromParent(
      1, c.genesis);  // height 1 is not above the genesis block's
  ASSERT_EQ(
      c.chain.transactionPool().size() + c.chain.votePool().size() + c.chain.punishPool().size(),
      0u);
  EXPECT_FALSE(c.chain.storageNewBlock(block, false));
  EXPECT_EQ(c.chain.transactionPool().size(), 3u);
  EXPECT_EQ(c.chain.votePool().size(), 2u);
  EXPECT_TRUE(c.chain.punishPool().contains(punish->getHash()));
  for (const auto& tx : block->getTransactions())
    EXPECT_TRUE(c.chain.transactionPool().contains(tx->getHash()));
}

// The proposer thread takes a block's items outside the acceptance lock, and
// the block thread may accept a peer block carrying one of them before the
// own block is offered: the calls below run in that order.
TEST_F(Proposal, ARefusedOwnBlockReturnsNoItemThatABlockAcceptedMeanwhileCarries) {
  const auto carried = voteOf(sender, "01"), notCarried = voteOf(keyNumber(8), "02");
  const auto tx = harness::transactionOf(sender, 1);
  ASSERT_TRUE(c.chain.votePool().add(carried));
  ASSERT_TRUE(c.chain.votePool().add(notCarried));
  ASSERT_TRUE(c.chain.transactionPool().add(tx));

  const auto own = engine().proposeNewBlockFromParent(
      1, c.genesis);  // height 1 is not above the genesis block's
  ASSERT_EQ(own->getVotes().size(), 2u);
  const auto peer = childOf(c.genesis, 2, me, G + 1, [&](dev::core::Block& block) {
    block.setVotes({carried});
    block.setTransactions({tx});
  });
  ASSERT_TRUE(c.chain.storageNewBlock(peer, true));
  EXPECT_FALSE(c.chain.storageNewBlock(own, false));

  EXPECT_FALSE(c.chain.votePool().contains(carried->getHash()));
  EXPECT_EQ(c.chain.transactionPool().size(), 0u);
  EXPECT_TRUE(c.chain.votePool().contains(notCarried->getHash()));
  // Nothing stored goes into the next block.
  const auto next = engine().proposeNewBlock(3);
  ASSERT_EQ(next->getVotes().size(), 1u);
  EXPECT_EQ(next->getVotes().front()->getHash(), notCarried->getHash());
  EXPECT_TRUE(next->getTransactions().empty());
}

// A parent stamped a slot ahead of the clock, which the time check lets
// in: the next proposer stamps one second after it, its own ledger stores
// the block and the time check of a peer on the same clock lets it in.
TEST_F(Proposal, ABlockOnAParentStampedAheadIsStampedAfterItAndTaken) {
  const uint64_t now = c.clock->nowSeconds();
  const auto parent = childOf(c.genesis, 2, me, now + Chain::T);
  ASSERT_TRUE(c.chain.storageNewBlock(parent, true));
  const auto own = engine().proposeNewBlock(3);
  ASSERT_TRUE(own);
  EXPECT_EQ(own->getHeader()->getTimestamp(), now + Chain::T + 1);
  EXPECT_TRUE(engine().validateNewBlockTime(*own));
  EXPECT_TRUE(c.chain.storageNewBlock(own, false));
  // Two seconds after the parent is no proposer's stamp: from the future.
  const auto later = childOf(parent, 4, me, now + Chain::T + 2);
  EXPECT_FALSE(engine().validateNewBlockTime(*later));
}

TEST_F(Proposal, AStoredOwnBlockLeavesNoCopyOfItsItemsPooled) {
  const auto vote = voteOf(sender, "01");
  ASSERT_TRUE(c.chain.votePool().add(vote));
  const auto own = engine().proposeNewBlock(2);
  // The same vote comes in again from a peer while the block is on its way.
  ASSERT_TRUE(c.chain.votePool().add(std::make_shared<dev::core::Vote>(*vote->toProto(true))));
  ASSERT_TRUE(c.chain.storageNewBlock(own, false));
  EXPECT_EQ(c.chain.votePool().size(), 0u);
}

// A vote whose sealed encoding has exactly `bytes` bytes (its number padded).
std::shared_ptr<dev::core::Vote> voteOfSize(const harness::KeyPtr& key, std::size_t bytes) {
  constexpr std::size_t kProbe = 1 << 22;  // the same length-prefix width as the sizes tested
  const std::size_t rest = voteOf(key, std::string(kProbe, 'a'))->encodedSize(true) - kProbe;
  return voteOf(key, std::string(bytes - rest, 'a'));
}

TEST_F(Proposal, APoolAdmitsOnlyVotesThatFitAnEmptyBlockAndEachLeavesWithAProposal) {
  // Every block this node proposes has room for the largest admitted item;
  // the room of this one (small numbers in its header) is at most three
  // varints of 10 bytes larger than that.
  constexpr std::size_t kHeaderSlack = 27;
  const std::size_t emptyBlock = engine().proposeNewBlock(2)->toProtoString(true).size();
  const std::size_t largestEntry = dev::core::wire::messageFieldSize(dev::core::maxItemBytes());
  ASSERT_LE(emptyBlock + largestEntry, SealEngine::kMaxProposedBlockBytes);
  ASSERT_GT(emptyBlock + largestEntry + kHeaderSlack, SealEngine::kMaxProposedBlockBytes);

  struct Case {
    const char* name;
    std::size_t bytes;
    bool pooled;
  };
  const std::size_t largest = dev::core::maxItemBytes();
  const Case cases[] = {
      {"one below the largest", largest - 1, true},
      {"the largest", largest, true},
      {"one above the largest", largest + 1, false},
      {"the whole block space", dev::core::kMaxProposedBlockBytes, false},
      {"a whole peer frame", dev::core::kFrameLimit - dev::core::kFrameOverhead, false},
  };
  uint64_t height = 2;  // a new one each time: the node signs one block per height
  for (const auto& test : cases) {
    const auto vote = voteOfSize(sender, test.bytes);
    ASSERT_EQ(vote->encodedSize(true), test.bytes) << test.name;
    harness::LogCapture log;
    EXPECT_EQ(c.chain.votePool().add(vote), test.pooled) << test.name;
    EXPECT_EQ(log.count(google::GLOG_ERROR, "is too large for any block"), test.pooled ? 0u : 1u)
        << test.name;
    const auto block = engine().proposeNewBlock(++height);
    ASSERT_TRUE(block) << test.name;
    EXPECT_EQ(block->getVotes().size(), test.pooled ? 1u : 0u) << test.name;
    EXPECT_LE(block->toProtoString(true).size(), SealEngine::kMaxProposedBlockBytes) << test.name;
    EXPECT_EQ(c.chain.votePool().size(), 0u) << test.name;
  }
}

TEST_F(Proposal, ABlockNeverOutgrowsAPeerFrameAndWhatDoesNotFitStaysPooled) {
  constexpr unsigned kVotes = 15;
  for (unsigned i = 0; i < kVotes; ++i)
    ASSERT_TRUE(
        c.chain.votePool().add(voteOf(keyNumber(100 + i), std::string(1 << 20, 'a' + i % 6))));
  poolTransactions(10);
  const auto block = engine().proposeNewBlock(2);
  EXPECT_LE(block->toProtoString(true).size(), SealEngine::kMaxProposedBlockBytes);
  EXPECT_EQ(block->getTransactions().size(), 10u);
  EXPECT_GE(block->getVotes().size(), 8u);
  EXPECT_LT(block->getVotes().size(), kVotes);
  EXPECT_EQ(block->getVotes().size() + c.chain.votePool().size(), kVotes);
}

}  // namespace
