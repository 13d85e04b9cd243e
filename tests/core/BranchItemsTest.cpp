// The pools follow the branch the node follows: an item that branch carries
// is neither pooled nor proposed again, a block off it leaves the pools
// alone, and a change of branch gives back what the branch left carries.

#include <memory>

#include <gtest/gtest.h>

#include "ChainHarness.h"
#include "core/Blockchain.h"
#include "core/ItemIndex.h"
#include "core/Punish.h"
#include "tests/support/TempDir.h"

namespace {

using harness::BlockPtr;
using harness::Chain;
using harness::childOf;
using harness::keyNumber;
using harness::transactionOf;
using harness::voteOf;

const uint64_t G = Chain::G;

class BranchItems : public ::testing::Test {
 protected:
  BranchItems()
      : me(keyNumber(1)),
        sender(keyNumber(9)),
        genesisVote(voteOf(me, "10")),
        c(me, {genesisVote}) {
    c.atSlot(6);
  }
  // A block of this node (the only voter) at `height` on `parent`.
  BlockPtr block(const BlockPtr& parent, uint64_t height, const dev::core::Block::Transactions& txs,
                 const dev::core::Block::Votes& votes = {}) {
    auto made = childOf(parent, height, me, G + height, [&](dev::core::Block& b) {
      b.setTransactions(txs);
      b.setVotes(votes);
    });
    EXPECT_TRUE(c.chain.storageNewBlock(made, true)) << "height " << height;
    return made;
  }
  dev::core::Blockchain& chain() { return c.chain; }

  harness::KeyPtr me, sender;
  std::shared_ptr<dev::core::Vote> genesisVote;
  Chain c;
};

// A node started again on its databases knows what the branch it follows
// carried before: a peer's copy of such an item is not pooled.
TEST(BranchItemsAtStart, ARestartedNodeRefusesWhatItsFollowedBranchCarries) {
  dev::test::TempDir dir;
  const auto me = keyNumber(1), sender = keyNumber(9);
  const auto genesisVote = voteOf(me, "10");
  const auto tx = transactionOf(sender, 1);
  {
    Chain before(me, {genesisVote}, 8192, static_cast<int64_t>(G) * harness::kSecond, dir.path());
    before.atSlot(3);
    ASSERT_TRUE(
        before.chain.storageNewBlock(childOf(before.genesis, 2, me, G + 2,
                                             [&](dev::core::Block& b) { b.setTransactions({tx}); }),
                                     true));
  }
  Chain after(me, {genesisVote}, 8192, static_cast<int64_t>(G + 3 * Chain::T) * harness::kSecond,
              dir.path());
  EXPECT_FALSE(
      after.chain.addTransaction(std::make_shared<dev::core::Transaction>(*tx->toProto(true))));
  EXPECT_TRUE(after.chain.addTransaction(transactionOf(sender, 2)));
}

TEST_F(BranchItems, AnItemTheFollowedBranchCarriesIsNeitherPooledNorProposedAgain) {
  const auto tx = transactionOf(sender, 1);
  const auto vote = voteOf(sender, "05");
  const auto head = block(c.genesis, 2, {tx}, {vote});
  // Copies, as a peer would send them again.
  const auto txAgain = std::make_shared<dev::core::Transaction>(*tx->toProto(true));
  const auto voteAgain = std::make_shared<dev::core::Vote>(*vote->toProto(true));
  EXPECT_FALSE(chain().addTransaction(txAgain));
  EXPECT_FALSE(chain().addVote(voteAgain));
  EXPECT_FALSE(chain().addVote(genesisVote));
  // Older than the window: it cannot be told from a replay.
  const uint64_t window = chain().items().window();
  EXPECT_FALSE(
      chain().addTransaction(transactionOf(sender, 2, G + 5 * Chain::T - window - Chain::T - 1)));
  EXPECT_TRUE(chain().addTransaction(transactionOf(sender, 3)));

  // Pooled behind the check's back, a carried item still stays out of a
  // proposal and leaves the pool.
  ASSERT_TRUE(chain().transactionPool().add(txAgain));
  const auto next = chain().engine().proposeNewBlock(3);
  ASSERT_TRUE(next);
  ASSERT_EQ(next->getTransactions().size(), 1u);
  EXPECT_EQ(next->getTransactions()[0]->getHash(), transactionOf(sender, 3)->getHash());
  EXPECT_EQ(chain().transactionPool().size(), 0u);
  EXPECT_EQ(next->getHeader()->getParentHash(), head->getHeader()->getHash());
}

TEST_F(BranchItems, ABranchLeftGivesBackWhatTheNewOneDoesNotCarry) {
  const auto onlyLeft = transactionOf(sender, 1), both = transactionOf(sender, 2),
             onlyNew = transactionOf(sender, 3);
  ASSERT_TRUE(chain().addTransaction(onlyNew));
  // The followed branch: x2. A rival block at the same index is stored
  // second and leaves the pools alone.
  const auto x2 = block(c.genesis, 2, {onlyLeft, both});
  const auto y3 = block(c.genesis, 3, {both, onlyNew});
  EXPECT_EQ(chain().followedHead(), x2->getHeader()->getHash());
  EXPECT_TRUE(chain().transactionPool().contains(onlyNew->getHash()));
  EXPECT_FALSE(chain().transactionPool().contains(onlyLeft->getHash()));
  // y3's branch grows longer: the node leaves x2.
  const auto y4 = block(y3, 4, {});
  EXPECT_EQ(chain().followedHead(), y4->getHeader()->getHash());
  EXPECT_TRUE(chain().transactionPool().contains(onlyLeft->getHash()));
  EXPECT_FALSE(chain().transactionPool().contains(both->getHash()));
  EXPECT_FALSE(chain().transactionPool().contains(onlyNew->getHash()));
  // And the next proposal carries it on the branch kept.
  const auto next = chain().engine().proposeNewBlock(5);
  ASSERT_TRUE(next);
  ASSERT_EQ(next->getTransactions().size(), 1u);
  EXPECT_EQ(next->getTransactions()[0]->getHash(), onlyLeft->getHash());
}

TEST_F(BranchItems, APunishmentWhoseEvidenceTheBranchCarriesIsRefused) {
  const harness::bytes<32> first("01"), second("02");
  // `height` tells one punishment of the same evidence from another.
  const auto punishment = [&](const harness::bytes<32>& a, const harness::bytes<32>& b,
                              uint64_t height) {
    auto made =
        std::make_shared<dev::core::Punish>(a, harness::bytes<64>(), b, harness::bytes<64>());
    made->setHeight(height);
    made->seal(sender.get());
    return made;
  };
  const auto carried = punishment(first, second, 2);
  auto head =
      childOf(c.genesis, 2, me, G + 2, [&](dev::core::Block& b) { b.setPunishes({carried}); });
  ASSERT_TRUE(chain().storageNewBlock(head, true));
  EXPECT_TRUE(chain().punished(dev::core::evidenceKey(*carried)));
  // The same evidence, made again or with its blocks the other way round.
  EXPECT_FALSE(chain().addPunish(punishment(first, second, 3)));
  EXPECT_FALSE(chain().addPunish(punishment(second, first, 4)));
  EXPECT_TRUE(chain().addPunish(punishment(first, harness::bytes<32>("03"), 2)));
}

}  // namespace
