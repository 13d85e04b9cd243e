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

// A block may not carry an item that a block of its own branch at most 128
// heights below carries, whatever the node's clock, its index or its
// restarts: every node decides from the branch alone.
TEST(BranchItemsRule, ABlockIsRefusedWhenItsBranchCarriesAnItemOfItWithin128Heights) {
  enum class On { Head, Carrier, Rival };
  struct Row {
    const char* what;
    uint64_t clockSlot;
    uint64_t carrierHeight;
    std::vector<uint64_t> above;  // blocks on the carrier, each on the last
    On on;                        // the replaying block's parent
    uint64_t height;              // the replaying block's
    bool restart;                 // the node starts again before it comes
    bool stored;
  };
  const std::vector<Row> rows = {
      {"its parent carries it", 4, 2, {}, On::Head, 3, false, false},
      {"a block 128 heights below carries it, stamped long before the clock",
       200,
       2,
       {129},
       On::Head,
       130,
       false,
       false},
      {"the nearest carrier is 129 heights below", 200, 2, {130}, On::Head, 131, false, true},
      {"only a rival branch carries it", 4, 2, {}, On::Rival, 4, false, true},
      {"the node started again since", 200, 2, {}, On::Head, 3, true, false},
      {"the carrier left the index, below a longer branch",
       400,
       100,
       {250, 400},
       On::Carrier,
       150,
       false,
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    dev::test::TempDir dir;
    const auto me = keyNumber(1), sender = keyNumber(9);
    const auto genesisVote = voteOf(me, "10");
    const auto tx = transactionOf(sender, 1);
    const auto at = static_cast<int64_t>(G + (row.clockSlot - 1) * Chain::T) * harness::kSecond;
    auto c =
        std::make_unique<Chain>(me, dev::core::Block::Votes{genesisVote}, 8192, at, dir.path());
    c->atSlot(row.clockSlot);
    const auto stored = [&](uint64_t height, const BlockPtr& parent,
                            const dev::core::Block::Transactions& txs) {
      auto made = childOf(parent, height, me, G + height,
                          [&](dev::core::Block& b) { b.setTransactions(txs); });
      EXPECT_TRUE(c->chain.storageNewBlock(made, true)) << "height " << height;
      return made;
    };
    const BlockPtr carrier = stored(row.carrierHeight, c->genesis, {tx});
    BlockPtr head = carrier;
    for (const uint64_t height : row.above) head = stored(height, head, {});
    const BlockPtr rival =
        row.on == On::Rival ? stored(row.carrierHeight + 1, c->genesis, {}) : nullptr;
    if (row.restart) {
      c.reset();
      c = std::make_unique<Chain>(me, dev::core::Block::Votes{genesisVote}, 8192, at, dir.path());
      c->atSlot(row.clockSlot);
    }
    const BlockPtr parent = row.on == On::Head ? head : row.on == On::Carrier ? carrier : rival;
    // A copy, as a hostile proposer would carry it again, beside a new one.
    const auto again = std::make_shared<dev::core::Transaction>(*tx->toProto(true));
    const auto replay = childOf(parent, row.height, me, G + row.height, [&](dev::core::Block& b) {
      b.setTransactions({transactionOf(sender, 2), again});
    });
    EXPECT_EQ(c->chain.storageNewBlock(replay, true), row.stored);
    EXPECT_EQ(c->chain.refusedBefore(*replay), !row.stored) << "remembered as refused";
  }
}

// The proposer keeps the same rule: an item that its parent's branch
// carries within the window stays out, also when the carrier is stamped
// long before the item (the index keeps such a block by its height).
TEST_F(BranchItems, AProposalLeavesOutWhatItsBranchCarriesWhateverTheCarriersStamp) {
  c.atSlot(200);
  const uint64_t now = G + 199 * Chain::T;
  const auto tx = transactionOf(sender, 1, now - 5);
  const auto carrier = block(c.genesis, 100, {tx});
  const auto again = std::make_shared<dev::core::Transaction>(*tx->toProto(true));
  EXPECT_FALSE(chain().addTransaction(again)) << "pooled again";
  ASSERT_TRUE(chain().transactionPool().add(again));
  const auto fresh = transactionOf(sender, 2, now - 5);
  ASSERT_TRUE(chain().addTransaction(fresh));
  const auto next = chain().engine().proposeNewBlock(200);
  ASSERT_TRUE(next);
  ASSERT_EQ(next->getTransactions().size(), 1u);
  EXPECT_EQ(next->getTransactions()[0]->getHash(), fresh->getHash());
  EXPECT_EQ(next->getHeader()->getParentHash(), carrier->getHeader()->getHash());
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
