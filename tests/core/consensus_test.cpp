// The consensus engine on a clock the test moves: slots, the return to
// step, rounds and their proposers, missed slots and the round advance
// while synchronising.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chain_harness.h"
#include "core/SealEngine.h"
#include "core/SlotClock.h"

namespace {

using harness::BlockPtr;
using harness::Chain;
using harness::childOf;
using harness::Drain;
using harness::keyNumber;
using harness::kSecond;
using harness::voteOf;

const uint64_t G = Chain::G;
// The test clock counts nanoseconds while G and T are in seconds, hence the two scaled constants.
constexpr int64_t Gns = static_cast<int64_t>(Chain::G) * kSecond;
constexpr int64_t Tns = Chain::T * kSecond;

TEST(SlotClock, CountsTheSlotsBegunSinceTheGenesisTime) {
  auto clock = std::make_shared<harness::ManualClock>(Gns - 1);
  dev::core::SlotClock slots(G, Chain::T, clock);
  // The rows run in order on one SlotClock. Slot n begins at G + (n - 1) * T, so G + 10 * T gives
  // 11, and any time before G gives 0. The last row sets the clock back to G and still expects 11:
  // the slot number does not fall when the clock does.
  const struct {
    int64_t at;
    uint64_t slot;
  } table[] = {{Gns - 1, 0}, {Gns, 1}, {Gns + Tns - 1, 1}, {Gns + Tns, 2}, {Gns + 10 * Tns, 11}, {Gns, 11}};
  for (const auto& row : table) {
    clock->set(row.at);
    slots.update();
    EXPECT_EQ(slots.slot(), row.slot) << "at G + " << (row.at - Gns) << " ns";
  }
}

// The node's proposer thread: builds, stores and records each height.
struct Proposer {
  // The handler keeps a reference to the chain, so the Chain must outlive the Proposer. The tests
  // declare it first, and it is therefore destroyed last.
  explicit Proposer(Chain& c)
      : drain(&c.proposeChannel, [&c](const uint64_t& height) {
          // A failed ASSERT_TRUE here returns from the handler only, not from the test, which goes
          // on to its own expectations.
          ASSERT_TRUE(c.chain.storageNewBlock(c.chain.engine().proposeNewBlock(height), false));
        }) {}
  Drain<uint64_t> drain;
};

TEST(Consensus, ASingleNodeStartedInSlotOneCatchesUpAndProposesEverySlot) {
  const auto key = keyNumber(1);
  Chain c(key, {voteOf(key, "10")});
  c.at(1);
  Proposer proposer(c);
  harness::LogCapture log;
  auto& engine = c.chain.engine();
  // In slot 1 the ledger holds just the genesis block at height 1. The node starts behind, and a
  // tick within the same slot does not alter that.
  c.chain.start();
  EXPECT_EQ(c.status.load(), dev::core::kSyncBehind);
  engine.tick();
  EXPECT_EQ(c.status.load(), dev::core::kSyncBehind);

  c.at(Chain::T + 0.1);  // slot 2
  engine.tick();
  EXPECT_EQ(log.count(google::GLOG_INFO, "同步完成"), 1u);
  EXPECT_EQ(c.status.load(), dev::core::kSyncInStep);
  ASSERT_TRUE(proposer.drain.waitFor(1));
  EXPECT_EQ(c.chain.ledger().ledgerHeight(), 2u);
  // A second proposal for slot 2 would show up as a repeated height in the list compared at the
  // end.
  engine.tick();  // nothing more in this slot

  // Slot 3 begins at 2 * T, hence the slot - 1. The single voter makes each round one height long,
  // so every slot needs one tick to end the round and another to propose. By slot 3 two heights, 2
  // and 3, have gone out, which is the slot - 1 that is waited for.
  for (uint64_t slot = 3; slot <= 6; ++slot) {
    c.at((slot - 1) * Chain::T + 0.1);
    engine.tick();  // ends the round
    engine.tick();  // proposes
    ASSERT_TRUE(proposer.drain.waitFor(slot - 1));
  }
  EXPECT_EQ(proposer.drain.values(), (std::vector<uint64_t>{2, 3, 4, 5, 6}));
  EXPECT_EQ(c.chain.ledger().ledgerHeight(), 6u);
  EXPECT_EQ(c.chain.ledger().ledgerIndex(), 6u);
  EXPECT_TRUE(c.rounds.waitFor(5));  // the return to step and four new rounds
  // A boundary is the last height before its round: round 1 covers height 2 and round 5 covers
  // height 6.
  EXPECT_EQ(engine.roundBoundaries(), (std::vector<uint64_t>{1, 2, 3, 4, 5}));
}

TEST(Consensus, StartedInSlotTwoTheNodeIsInStepAtOnce) {
  const auto key = keyNumber(1);
  Chain c(key, {voteOf(key, "10")});
  // One second into slot 2 the ledger at height 1 is just one slot short, which start() accepts as
  // in step. As the node was never behind, the message about finished synchronising must not
  // appear.
  c.at(Chain::T + 1);
  Proposer proposer(c);
  harness::LogCapture log;
  c.chain.start();
  EXPECT_EQ(c.status.load(), dev::core::kSyncInStep);
  c.chain.engine().tick();
  ASSERT_TRUE(proposer.drain.waitFor(1));
  EXPECT_EQ(proposer.drain.values(), std::vector<uint64_t>{2});
  EXPECT_EQ(log.count(google::GLOG_INFO, "同步完成"), 0u);
}

TEST(Consensus, ANodeStartedLateStaysBehindAndNeitherProposesNorEndsRounds) {
  const auto key = keyNumber(1);
  Chain c(key, {voteOf(key, "10")});
  // Being two slots short is too much to start in step. The loop ticks twice in each slot because
  // that is what a node in step needs to end a round and propose.
  c.at(2 * Chain::T + 1);  // slot 3, ledger height 1
  Proposer proposer(c);
  c.chain.start();
  for (int slot = 3; slot <= 5; ++slot) {
    c.at((slot - 1) * Chain::T + 1);
    c.chain.engine().tick();
    c.chain.engine().tick();
  }
  EXPECT_EQ(c.status.load(), dev::core::kSyncBehind);
  EXPECT_TRUE(proposer.drain.values().empty());
  EXPECT_EQ(c.chain.engine().roundBoundaries(), std::vector<uint64_t>{1});
}

TEST(Consensus, AMissedSlotIsNotMadeUpAndTheNextRoundProposesAgain) {
  const auto me = keyNumber(1);
  // With two voters, round 1 gives slot 2 to this node and slot 3 to the other key, so the ticks
  // in slot 3 must propose nothing, neither for the other key nor for the lost slot.
  Chain c(me, {voteOf(me, "10"), voteOf(keyNumber(2), "20")});
  c.atSlot(2);
  Proposer proposer(c);
  c.chain.start();  // in step, but no tick runs during slot 2
  c.atSlot(3);
  c.chain.engine().tick();
  c.chain.engine().tick();
  EXPECT_TRUE(proposer.drain.values().empty());
  c.atSlot(4);
  c.chain.engine().tick();  // round 1 (heights 2 and 3) ends
  c.chain.engine().tick();
  ASSERT_TRUE(proposer.drain.waitFor(1));
  EXPECT_EQ(proposer.drain.values(), std::vector<uint64_t>{4});
  const auto stored = c.chain.ledger().getBlock(uint64_t{4});
  ASSERT_EQ(stored.size(), 1u);
  // The height follows the slot while the index counts blocks. Heights 2 and 3 stay empty, so the
  // block at height 4 comes right after genesis and has index 2.
  EXPECT_EQ(stored[0]->getIndex(), 2u);
}

std::vector<harness::KeyPtr> keys(unsigned first, unsigned count) {
  std::vector<harness::KeyPtr> out;
  for (unsigned i = 0; i < count; ++i) out.push_back(keyNumber(first + i));
  return out;
}

std::vector<std::string> numbersOf(const dev::core::SealEngine::Proposers& list) {
  std::vector<std::string> out;
  for (const auto& vote : list) out.push_back(vote->getNumber());
  return out;
}

// A two-digit number text per position, so that the genesis order (by
// key) differs from the sorted one.
std::string scrambled(unsigned i) { return std::to_string(10 + (i * 17) % 80); }

TEST(Consensus, RoundOneKeepsEveryGenesisVoterInGenesisOrder) {
  dev::core::Block::Votes votes;
  // The step 17 shares no factor with 80, so the 40 numbers all differ: 10, 27, 44, 61, 78, 15 and
  // so on. Neither a sort nor the cut to 32 may touch round 1.
  for (unsigned i = 0; i < 40; ++i) votes.push_back(voteOf(keyNumber(100 + i), scrambled(i)));
  Chain c(keyNumber(1), votes);
  const auto round1 = c.chain.engine().proposers();
  ASSERT_EQ(round1.size(), 40u);
  for (unsigned i = 0; i < 40; ++i) EXPECT_EQ(round1[i]->getHash(), votes[i]->getHash());
}

TEST(Consensus, OneVotePerKeyCountsTheSmallerNumberWhereTheKeyFirstStood) {
  const auto a = keyNumber(1), b = keyNumber(2);
  // The first key votes 50, 70 and 10. Its smallest number, 10, counts, and it keeps the place of
  // its first vote, ahead of the second key's 30.
  Chain c(a, {voteOf(a, "50"), voteOf(b, "30"), voteOf(a, "70"), voteOf(a, "10")});
  EXPECT_EQ(numbersOf(c.chain.engine().proposers()), (std::vector<std::string>{"10", "30"}));
}

TEST(Consensus, LaterRoundsAreSortedCutTo32AndTakeTheVotesFiveRoundsBack) {
  const auto voters = keys(100, 40);
  dev::core::Block::Votes genesisVotes;
  for (unsigned i = 0; i < 40; ++i) genesisVotes.push_back(voteOf(voters[i], scrambled(i)));
  Chain c(keyNumber(1), genesisVotes);
  auto& engine = c.chain.engine();

  // Round 1 covers heights 2 to 41; two of its blocks carry 40 new voters,
  // one of them twice (the smaller number counts).
  const auto later = keys(200, 40);
  // Heights 10 and 20 both lie in round 1, so the votes of these two blocks are gathered together
  // when round 6 looks back.
  const auto first = childOf(c.genesis, 10, keyNumber(1), G + 1, [&](dev::core::Block& b) {
    dev::core::Block::Votes votes;
    for (unsigned i = 0; i < 20; ++i) votes.push_back(voteOf(later[i], "5" + scrambled(i)));
    b.setVotes(votes);
  });
  const auto second = childOf(first, 20, keyNumber(1), G + 2, [&](dev::core::Block& b) {
    dev::core::Block::Votes votes;
    for (unsigned i = 20; i < 40; ++i) votes.push_back(voteOf(later[i], "5" + scrambled(i)));
    // This voter already stands in the first block with "510"; the smaller "40" replaces it.
    votes.push_back(voteOf(later[0], "40"));
    b.setVotes(votes);
  });
  ASSERT_TRUE(c.chain.ledger().storageNewBlock(first));
  ASSERT_TRUE(c.chain.ledger().storageNewBlock(second));

  std::vector<std::string> sortedGenesis;
  for (unsigned i = 0; i < 40; ++i) sortedGenesis.push_back(scrambled(i));
  std::sort(sortedGenesis.begin(), sortedGenesis.end());
  sortedGenesis.resize(32);
  // Rounds 2 to 5 have no round five back, so they fall on the genesis votes, now sorted and cut
  // to the 32 smallest.
  for (int round = 2; round <= 5; ++round) {
    engine.startNewRound();
    EXPECT_EQ(numbersOf(engine.proposers()), sortedGenesis) << "round " << round;
  }
  engine.startNewRound();  // round 6 takes round 1's votes
  // The numbers compare as text, so "40" comes before "510" to "589". The forty voters are again
  // cut to 32.
  std::vector<std::string> expected{"40"};
  for (unsigned i = 1; i < 40; ++i) expected.push_back("5" + scrambled(i));
  std::sort(expected.begin(), expected.end());
  expected.resize(32);
  EXPECT_EQ(numbersOf(engine.proposers()), expected);
  // Round 1 spans the 40 genesis voters, 1 + 40 = 41; each later round adds 32, up to 169.
  EXPECT_EQ(engine.roundBoundaries(), (std::vector<uint64_t>{1, 41, 73, 105, 137, 169}));
  EXPECT_TRUE(c.rounds.waitFor(5));
}

TEST(Consensus, WhileSynchronisingABlockBeyondTheRoundAdvancesItOnce) {
  const auto me = keyNumber(1), stranger = keyNumber(3);
  Chain c(me, {voteOf(me, "10")});
  c.atSlot(10);
  c.status = dev::core::kSyncSynchronising;
  auto& engine = c.chain.engine();
  // Round 1 covers height 2 only. Height 5 lies beyond it and adds a single boundary, not one for
  // each height passed; 4 and the second 5 add none, and 7 adds one more.
  const struct {
    uint64_t height;
    std::size_t boundaries;
  } table[] = {{5, 2}, {4, 2}, {5, 2}, {7, 3}};
  uint64_t timestamp = G;
  for (const auto& row : table) {
    // The rising timestamp makes the two blocks at height 5 different blocks. Their proposer is no
    // voter, and they are still stored while synchronising.
    const auto block = childOf(c.genesis, row.height, stranger, ++timestamp);
    EXPECT_TRUE(c.chain.storageNewBlock(block, true)) << "height " << row.height;
    EXPECT_EQ(engine.roundBoundaries().size(), row.boundaries) << "height " << row.height;
  }
  EXPECT_TRUE(c.rounds.waitFor(2));
}

}  // namespace
