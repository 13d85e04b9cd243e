// The consensus engine on a clock the test moves: slots, the return to
// step, rounds and their proposers as a function of the branch, missed
// slots, the genesis rounds after a silence, and one block per height.

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ChainHarness.h"
#include "core/SealEngine.h"
#include "core/SlotClock.h"
#include "db/DBFactory.h"
#include "db/DatabasePaths.h"
#include "db/MemoryDB.h"
#include "tests/support/TempDir.h"
#include "utils/hex.h"

namespace {

using harness::BlockPtr;
using harness::Chain;
using harness::childOf;
using harness::Drain;
using harness::keyNumber;
using harness::kSecond;
using harness::voteOf;

const uint64_t G = Chain::G;
constexpr int64_t Gns = static_cast<int64_t>(Chain::G) * kSecond;
constexpr int64_t Tns = Chain::T * kSecond;

// The count rises with each slot begun, never falls, and each rise (only
// a rise) wakes the consensus loop.
TEST(SlotClock, CountsTheSlotsBegunSinceTheGenesisTime) {
  auto clock = std::make_shared<harness::ManualClock>(Gns - 1);
  dev::core::Wake wake;
  dev::core::SlotClock slots(G, Chain::T, clock, &wake);
  const struct {
    int64_t at;
    uint64_t slot;
    bool woken;
  } table[] = {{Gns - 1, 0, false},  {Gns, 1, true},        {Gns + Tns - 1, 1, false},
               {Gns + Tns, 2, true}, {Gns + Tns, 2, false}, {Gns + 10 * Tns, 11, true},
               {Gns, 11, false}};
  for (const auto& row : table) {
    const uint64_t before = wake.count();
    clock->set(row.at);
    slots.update();
    EXPECT_EQ(slots.slot(), row.slot) << "at G + " << (row.at - Gns) << " ns";
    EXPECT_EQ(wake.count() != before, row.woken) << "at G + " << (row.at - Gns) << " ns";
  }
}

// The node's proposer thread: builds, stores and records each height.
struct Proposer {
  explicit Proposer(Chain& c)
      : drain(&c.proposeChannel, [&c](const uint64_t& height) {
          ASSERT_TRUE(c.chain.storageNewBlock(c.chain.engine().proposeNewBlock(height), false));
        }) {}
  Drain<uint64_t> drain;
};

using dev::core::Round;
using dev::core::SyncState;

TEST(Consensus, ASingleNodeStartedInSlotOneCatchesUpAndProposesEverySlot) {
  const auto key = keyNumber(1);
  Chain c(key, {voteOf(key, "10")});
  c.at(1);
  Proposer proposer(c);
  harness::LogCapture log;
  auto& engine = c.chain.engine();
  c.chain.start();
  EXPECT_EQ(c.status.load(), SyncState::Behind);
  engine.tick();
  EXPECT_EQ(c.status.load(), SyncState::Behind);

  c.at(Chain::T + 0.1);  // slot 2
  engine.tick();
  EXPECT_EQ(log.count(google::GLOG_INFO, "同步完成"), 1u);
  EXPECT_EQ(c.status.load(), SyncState::InStep);
  ASSERT_TRUE(proposer.drain.waitFor(1));
  EXPECT_EQ(c.chain.ledger().ledgerHeight(), 2u);
  engine.tick();  // nothing more in this slot

  for (uint64_t slot = 3; slot <= 6; ++slot) {
    c.at((slot - 1) * Chain::T + 0.1);
    engine.tick();  // a new round, and this node's height in it
    engine.tick();  // nothing more
    ASSERT_TRUE(proposer.drain.waitFor(slot - 1));
  }
  EXPECT_EQ(proposer.drain.values(), (std::vector<uint64_t>{2, 3, 4, 5, 6}));
  EXPECT_EQ(c.chain.ledger().ledgerHeight(), 6u);
  EXPECT_EQ(c.chain.ledger().ledgerIndex(), 6u);
  EXPECT_TRUE(c.rounds.waitFor(5));  // the return to step and four new rounds
  EXPECT_EQ(c.rounds.values().size(), 5u);
  // One proposer a round: round n is height n + 1.
  const auto next = engine.roundAt(7);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->number, 6u);
  EXPECT_EQ(next->lower, 6u);
}

TEST(Consensus, StartedInSlotTwoTheNodeIsInStepAtOnce) {
  const auto key = keyNumber(1);
  Chain c(key, {voteOf(key, "10")});
  c.at(Chain::T + 1);
  Proposer proposer(c);
  harness::LogCapture log;
  c.chain.start();
  EXPECT_EQ(c.status.load(), SyncState::InStep);
  c.chain.engine().tick();
  ASSERT_TRUE(proposer.drain.waitFor(1));
  EXPECT_EQ(proposer.drain.values(), std::vector<uint64_t>{2});
  EXPECT_EQ(log.count(google::GLOG_INFO, "同步完成"), 0u);
}

TEST(Consensus, ANodeStartedLateStaysBehindAndProposesNothing) {
  const auto key = keyNumber(1);
  Chain c(key, {voteOf(key, "10")});
  c.at(2 * Chain::T + 1);  // slot 3, ledger height 1
  Proposer proposer(c);
  c.chain.start();
  for (int slot = 3; slot <= 5; ++slot) {
    c.at((slot - 1) * Chain::T + 1);
    c.chain.engine().tick();
    c.chain.engine().tick();
  }
  EXPECT_EQ(c.status.load(), SyncState::Behind);
  EXPECT_TRUE(c.chain.engine().wantsCatchUp());
  EXPECT_TRUE(proposer.drain.values().empty());
  EXPECT_TRUE(c.rounds.values().empty());
  // The rounds a block of height 5 is checked against are those of a
  // running node: one proposer a round, round 4 holds height 5.
  const auto round = c.chain.engine().roundAt(5);
  ASSERT_TRUE(round);
  EXPECT_EQ(round->number, 4u);
  EXPECT_EQ(round->lower, 4u);
}

TEST(Consensus, AMissedSlotIsNotMadeUpAndTheNextRoundProposesAgain) {
  const auto me = keyNumber(1);
  Chain c(me, {voteOf(me, "10"), voteOf(keyNumber(2), "20")});
  c.atSlot(2);
  Proposer proposer(c);
  c.chain.start();  // in step, but no tick runs during slot 2
  c.atSlot(3);
  c.chain.engine().tick();
  c.chain.engine().tick();
  EXPECT_TRUE(proposer.drain.values().empty());
  c.atSlot(4);
  c.chain.engine().tick();  // round 2 (heights 4 and 5) begins: this node first
  c.chain.engine().tick();
  ASSERT_TRUE(proposer.drain.waitFor(1));
  EXPECT_EQ(proposer.drain.values(), std::vector<uint64_t>{4});
  const auto stored = c.chain.ledger().getBlock(uint64_t{4});
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]->getIndex(), 2u);
}

std::vector<harness::KeyPtr> keys(unsigned first, unsigned count) {
  std::vector<harness::KeyPtr> out;
  for (unsigned i = 0; i < count; ++i) out.push_back(keyNumber(first + i));
  return out;
}

std::vector<std::string> numbersOf(const dev::core::Ballots& list) {
  std::vector<std::string> out;
  for (const auto& ballot : list) out.push_back(ballot.number);
  return out;
}

// The round of `height` on the branch of `parent`.
Round roundAfter(Chain& c, const BlockPtr& parent, uint64_t height) {
  const auto round = c.chain.rounds().roundAfter(parent->getHeader()->getHash(), height);
  EXPECT_TRUE(round) << "height " << height;
  return round ? *round : Round{};
}

// A two-digit number text per position, so that the genesis order (by
// key) differs from the sorted one.
std::string scrambled(unsigned i) {
  return std::to_string(10 + (i * 17) % 80);
}

TEST(Consensus, RoundOneKeepsEveryGenesisVoterInGenesisOrder) {
  dev::core::Block::Votes votes;
  for (unsigned i = 0; i < 40; ++i) votes.push_back(voteOf(keyNumber(100 + i), scrambled(i)));
  Chain c(keyNumber(1), votes);
  const auto round1 = roundAfter(c, c.genesis, 2);
  EXPECT_EQ(round1.number, 1u);
  EXPECT_EQ(round1.lower, 1u);
  ASSERT_EQ(round1.proposers.size(), 40u);
  for (unsigned i = 0; i < 40; ++i) EXPECT_EQ(round1.proposers[i].key, votes[i]->getPublicKey());
}

TEST(Consensus, OneVotePerKeyCountsTheSmallerNumberWhereTheKeyFirstStood) {
  const auto a = keyNumber(1), b = keyNumber(2);
  Chain c(a, {voteOf(a, "50"), voteOf(b, "30"), voteOf(a, "70"), voteOf(a, "10")});
  EXPECT_EQ(numbersOf(roundAfter(c, c.genesis, 2).proposers),
            (std::vector<std::string>{"10", "30"}));
  // Round 2 sorts them.
  EXPECT_EQ(numbersOf(roundAfter(c, c.genesis, 4).proposers),
            (std::vector<std::string>{"10", "30"}));
}

TEST(Consensus, LaterRoundsAreSortedCutTo32AndTakeTheVotesFiveRoundsBack) {
  const auto voters = keys(100, 40);
  dev::core::Block::Votes genesisVotes;
  for (unsigned i = 0; i < 40; ++i) genesisVotes.push_back(voteOf(voters[i], scrambled(i)));
  Chain c(keyNumber(1), genesisVotes);

  // Round 1 covers heights 2 to 41; two of its blocks carry 40 new voters,
  // one of them twice (the smaller number counts). They are stored without
  // the facade, so their round records are rebuilt from the blocks.
  const auto later = keys(200, 40);
  const auto first = childOf(c.genesis, 10, keyNumber(1), G + 1, [&](dev::core::Block& b) {
    dev::core::Block::Votes votes;
    for (unsigned i = 0; i < 20; ++i) votes.push_back(voteOf(later[i], "5" + scrambled(i)));
    b.setVotes(votes);
  });
  const auto second = childOf(first, 20, keyNumber(1), G + 2, [&](dev::core::Block& b) {
    dev::core::Block::Votes votes;
    for (unsigned i = 20; i < 40; ++i) votes.push_back(voteOf(later[i], "5" + scrambled(i)));
    votes.push_back(voteOf(later[0], "40"));
    b.setVotes(votes);
  });
  ASSERT_TRUE(c.chain.ledger().storageNewBlock(first));
  ASSERT_TRUE(c.chain.ledger().storageNewBlock(second));

  std::vector<std::string> sortedGenesis;
  for (unsigned i = 0; i < 40; ++i) sortedGenesis.push_back(scrambled(i));
  std::sort(sortedGenesis.begin(), sortedGenesis.end());
  sortedGenesis.resize(32);
  const uint64_t lowers[] = {41, 73, 105, 137, 169};
  for (uint64_t round = 2; round <= 5; ++round) {
    const auto got = roundAfter(c, second, lowers[round - 2] + 1);
    EXPECT_EQ(got.number, round);
    EXPECT_EQ(got.lower, lowers[round - 2]);
    EXPECT_EQ(numbersOf(got.proposers), sortedGenesis) << "round " << round;
  }
  const auto sixth = roundAfter(c, second, 170);  // takes round 1's votes
  std::vector<std::string> expected{"40"};
  for (unsigned i = 1; i < 40; ++i) expected.push_back("5" + scrambled(i));
  std::sort(expected.begin(), expected.end());
  expected.resize(32);
  EXPECT_EQ(sixth.number, 6u);
  EXPECT_EQ(sixth.lower, 169u);
  EXPECT_EQ(numbersOf(sixth.proposers), expected);
}

// One proposer a round (round n is height n + 1) and two blocks at height
// 2, each with a vote of another key (5 on `first`, 6 on `second`): each of
// those proposes round 6 (height 7) on its own branch. `second` has a
// child, so its branch holds the highest index and is the one the node
// follows. The clock stands in slot 3.
struct TwoBranches {
  TwoBranches() {
    c.atSlot(3);
    for (const auto& block : {first, second, child})
      EXPECT_TRUE(c.chain.storageNewBlock(block, true));
  }
  const harness::KeyPtr me = keyNumber(1);
  Chain c{me, {voteOf(me, "10")}};
  const BlockPtr first = childOf(c.genesis, 2, me, G + 1, [](dev::core::Block& b) {
    b.setVotes({voteOf(keyNumber(5), "50")});
  });
  const BlockPtr second = childOf(c.genesis, 2, me, G + 2, [](dev::core::Block& b) {
    b.setVotes({voteOf(keyNumber(6), "60")});
  });
  const BlockPtr child = childOf(second, 3, me, G + 3);
};

TEST(Consensus, EachBranchHasTheRoundsOfItsOwnVotes) {
  TwoBranches t;
  auto& c = t.c;
  EXPECT_EQ(numbersOf(roundAfter(c, t.first, 7).proposers), std::vector<std::string>{"50"});
  EXPECT_EQ(numbersOf(roundAfter(c, t.child, 7).proposers), std::vector<std::string>{"60"});
  const auto followed = c.chain.engine().roundAt(7);
  ASSERT_TRUE(followed);
  EXPECT_EQ(numbersOf(followed->proposers), std::vector<std::string>{"60"});
}

// Whether a block whose parent is missing may start a synchronisation at
// the pace of a voter's: its key is a genesis voter's or a proposer's, on
// the followed branch, of the next height's round, of the block's height's
// round or of the round after that.
TEST(Consensus, AKnownProposerIsAGenesisVoterOrOneTheFollowedBranchChoseNearTheBlocksHeight) {
  TwoBranches t;
  const auto absent = childOf(t.c.genesis, 2, keyNumber(7), G + 1);
  const struct {
    const char* name;
    unsigned key;
    uint64_t height;
    bool known;
  } cases[] = {
      {"a genesis voter, far ahead", 1, 500, true},
      {"its height's proposer", 6, 7, true},
      {"the proposer of the round after its height's", 6, 6, true},
      {"chosen only beyond the round after", 6, 5, false},
      {"chosen on the branch not followed", 5, 7, false},
      {"never chosen", 3, 7, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const auto orphan = childOf(absent, k.height, keyNumber(k.key), G + 3);
    EXPECT_EQ(t.c.chain.engine().signedByKnownProposer(*orphan), k.known);
  }
}

TEST(Consensus, EveryBlockIsCheckedAgainstItsOwnBranchInEveryStatus) {
  const auto me = keyNumber(1), stranger = keyNumber(3);
  Chain c(me, {voteOf(me, "10")});
  c.atSlot(4);
  c.chain.start();  // behind: ledger height 1 in slot 4
  for (const bool synchronising : {false, true}) {
    SCOPED_TRACE(synchronising ? "synchronising" : "behind");
    if (synchronising) {
      ASSERT_TRUE(c.status.beginSynchronising());
    }
    harness::LogCapture log;
    // Other blocks in each status: a block refused once is not checked again.
    const uint64_t stamp = synchronising ? G + 1 : G;
    for (const uint64_t height : {2, 3, 4})
      EXPECT_FALSE(
          c.chain.storageNewBlock(childOf(c.genesis, height, stranger, stamp + height), true));
    EXPECT_EQ(log.count(google::GLOG_ERROR, "is proposed by a non-proposer:"), 3u);
  }
  // The proposer's blocks pass, whatever slot the node's clock is in.
  BlockPtr parent = c.genesis;
  for (const uint64_t height : {2, 4, 5}) {
    parent = childOf(parent, height, me, G + height);
    EXPECT_TRUE(c.chain.storageNewBlock(parent, true)) << "height " << height;
  }
  EXPECT_TRUE(c.rounds.values().empty());
}

// The votes a block at `height` in `round` carries: in every other round
// one voter is missing, and the numbers change from height to height, so
// that the rounds differ in size and order.
dev::core::Block::Votes votesAt(uint64_t round, uint64_t height,
                                const std::vector<harness::KeyPtr>& voters, uint64_t timestamp) {
  dev::core::Block::Votes votes;
  for (std::size_t k = 0; k < voters.size(); ++k) {
    if (round % 2 == 0 && round % 3 == k) continue;
    votes.push_back(voteOf(voters[k], std::to_string(10 + (height * 7 + k * 13) % 89), timestamp));
  }
  return votes;
}

// Every round of heights 2 .. top on the branch of `head`, as the store
// tells them.
std::vector<std::pair<uint64_t, std::vector<std::string>>> roundsOf(dev::core::RoundStore& store,
                                                                    const BlockPtr& head,
                                                                    uint64_t top) {
  std::vector<std::pair<uint64_t, std::vector<std::string>>> out;
  for (uint64_t height = head->getHeight() + 1; height <= top; ++height) {
    const auto round = store.roundAfter(head->getHeader()->getHash(), height);
    if (!round) return {};
    out.emplace_back(round->lower, numbersOf(round->proposers));
  }
  return out;
}

TEST(Consensus, RoundsAreTheSameOnEveryNodeThatHoldsTheBranch) {
  const auto voters = keys(1, 3);
  const dev::core::Block::Votes genesisVotes{voteOf(voters[0], "30"), voteOf(voters[1], "20"),
                                             voteOf(voters[2], "10")};
  Chain c(voters[0], genesisVotes);
  auto& engine = c.chain.engine();
  c.atSlot(2);
  Proposer proposer(c);
  c.chain.start();
  ASSERT_EQ(c.status.load(), SyncState::InStep);
  std::size_t own = 0;
  std::vector<BlockPtr> stored;
  std::set<uint64_t> sizes;
  for (uint64_t slot = 2; slot <= 80; ++slot) {
    c.at((slot - 1) * Chain::T + 0.1);
    const auto round = engine.roundAt(slot);
    ASSERT_TRUE(round) << "slot " << slot;
    sizes.insert(round->proposers.size());
    engine.tick();  // proposes in this node's slot
    const auto& key = *round->proposerOf(slot);
    if (key == voters[0]->getPublicKey()) {
      ASSERT_TRUE(proposer.drain.waitFor(++own)) << "slot " << slot;
      stored.push_back(c.chain.ledger().getBlock(slot).at(0));
      continue;
    }
    const auto& signer = *std::find_if(voters.begin(), voters.end(),
                                       [&](const auto& v) { return v->getPublicKey() == key; });
    const uint64_t timestamp = G + (slot - 1) * Chain::T;
    const auto parent = engine.forkChoice(c.chain.ledger().getMaxIndexBlock());
    const auto block = childOf(parent, slot, signer, timestamp, [&](dev::core::Block& b) {
      b.setVotes(votesAt(round->number, slot, voters, timestamp));
    });
    ASSERT_TRUE(c.chain.storageNewBlock(block, true)) << "slot " << slot;
    stored.push_back(block);
  }
  // Rounds of two and of three proposers: the votes counted.
  EXPECT_TRUE(sizes.count(2) && sizes.count(3));
  const BlockPtr head = stored.back();
  const auto expected = roundsOf(c.chain.rounds(), head, 120);
  ASSERT_FALSE(expected.empty());

  // A node restarted on that ledger whose round records are gone: rebuilt
  // from the blocks.
  dev::db::MemoryDB noRecords;
  dev::core::RoundStore rebuilt(&c.chain.ledger(), &noRecords, *c.genesis);
  EXPECT_EQ(roundsOf(rebuilt, head, 120), expected);

  // A node that got the same blocks by synchronisation, behind and then
  // synchronising, in the order a peer serves them.
  Chain fetched(keyNumber(9), genesisVotes);
  fetched.atSlot(81);
  fetched.chain.start();
  ASSERT_TRUE(fetched.status.beginSynchronising());
  for (const auto& block : stored) ASSERT_TRUE(fetched.chain.storageNewBlock(block, true));
  EXPECT_EQ(roundsOf(fetched.chain.rounds(), head, 120), expected);
}

TEST(Consensus, ADamagedRoundRecordIsRebuiltFromTheBlocks) {
  const auto me = keyNumber(1);
  const dev::core::Block::Votes genesisVotes{voteOf(me, "10"), voteOf(keyNumber(2), "20")};
  Chain c(me, genesisVotes);
  c.atSlot(30);
  BlockPtr parent = c.genesis;
  for (uint64_t height = 2; height <= 30; ++height) {
    const auto& signer = height % 2 == 0 ? me : keyNumber(2);
    parent = childOf(parent, height, signer, G + height, [&](dev::core::Block& b) {
      // Stamped at its block: no vote is the same item as another.
      b.setVotes({voteOf(signer, std::to_string(height), G + height)});
    });
    ASSERT_TRUE(c.chain.storageNewBlock(parent, true)) << "height " << height;
  }
  dev::db::MemoryDB records;
  dev::core::RoundStore store(&c.chain.ledger(), &records, *c.genesis);
  const auto expected = roundsOf(store, parent, 60);
  // Every record flipped in one byte, or cut short: none is trusted.
  std::vector<std::pair<std::string, std::string>> entries;
  records.forEach([&](std::string key, std::string value) {
    entries.emplace_back(std::move(key), std::move(value));
    return true;
  });
  ASSERT_FALSE(entries.empty());
  dev::db::MemoryDB damaged;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::string value = entries[i].second;
    if (i % 2 == 0) {
      value[value.size() / 2] ^= 1;
    } else {
      value.resize(value.size() - 1);
    }
    damaged.insert(entries[i].first, value);
  }
  dev::core::RoundStore fromDamaged(&c.chain.ledger(), &damaged, *c.genesis);
  EXPECT_EQ(roundsOf(fromDamaged, parent, 60), expected);
}

// Every round record in the rounds database at `paths`, by key, as stored
// bytes.
std::map<std::string, std::string> storedRecords(const dev::db::DatabasePaths& paths) {
  dev::db::DBFactory databases(dev::db::DatabaseKind::LevelDB, paths);
  databases.create();
  std::map<std::string, std::string> out;
  databases.roundsDB()->forEach([&](std::string key, std::string value) {
    out.emplace(std::move(key), std::move(value));
    return true;
  });
  return out;
}

// Stores blocks of heights 2 .. top, each by its round's proposer among
// `voters`, each carrying two votes: one whose number text begins "0x" (a
// peer sent "0x0x..."), one of plain digits.
void storeBlocksWithVotes(Chain& c, const std::vector<harness::KeyPtr>& voters, uint64_t top,
                          std::vector<BlockPtr>* stored) {
  c.atSlot(top);
  BlockPtr parent = c.genesis;
  for (uint64_t height = 2; height <= top; ++height) {
    const Round round = roundAfter(c, parent, height);
    ASSERT_TRUE(round.proposerOf(height)) << "height " << height;
    const auto& signer = *std::find_if(voters.begin(), voters.end(), [&](const auto& v) {
      return v->getPublicKey() == *round.proposerOf(height);
    });
    // Stamped at their block: no vote is the same item as another.
    const auto prefixed =
        voteOf(voters[height % 3], "0x0x" + dev::utils::uint64ToHex(height, false), G + height);
    ASSERT_EQ(prefixed->getNumber().rfind("0x", 0), 0u);
    const auto plain =
        voteOf(voters[(height + 1) % 3], std::to_string(10 + height * 7 % 89), G + height);
    parent = childOf(parent, height, signer, G + height, [&](dev::core::Block& b) {
      b.setVotes({prefixed, plain});
    });
    ASSERT_TRUE(c.chain.storageNewBlock(parent, true)) << "height " << height;
    stored->push_back(parent);
  }
}

TEST(Consensus, RoundRecordsRebuiltFromStoredBlocksAreTheOnesWrittenOnArrival) {
  // Peers check a node's blocks against the rounds of their own records: a
  // record rebuilt from the stored blocks after the rounds database is lost
  // must be the very one made when the blocks arrived.
  const auto voters = keys(1, 3);
  const dev::core::Block::Votes genesisVotes{voteOf(voters[0], "30"), voteOf(voters[1], "20"),
                                             voteOf(voters[2], "10")};
  dev::test::TempDir dir;
  std::vector<BlockPtr> stored;
  std::optional<dev::db::DatabasePaths> paths;
  {
    Chain c(voters[0], genesisVotes, 8192, Gns, dir.path());
    paths.emplace(dir.path(), c.genesis->getHeader()->getHash());
    // More heights than one batch of the rebuild writes.
    ASSERT_NO_FATAL_FAILURE(
        storeBlocksWithVotes(c, voters, dev::core::RoundStore::kRebuildBatch + 30, &stored));
  }
  const auto original = storedRecords(*paths);
  ASSERT_EQ(original.size(), stored.size());

  // The rounds database removed; the node reopened on its blocks rebuilds
  // every record, the newest first (one walk back to the genesis block, then
  // up in batches).
  ASSERT_GT(boost::filesystem::remove_all(paths->roundsPath()), 0u);
  {
    Chain reopened(voters[0], genesisVotes, 8192, Gns, dir.path());
    for (auto block = stored.rbegin(); block != stored.rend(); ++block)
      ASSERT_TRUE(reopened.chain.rounds().recordOf((*block)->getHeader()->getHash()))
          << "height " << (*block)->getHeight();
  }
  const auto rebuilt = storedRecords(*paths);
  ASSERT_EQ(rebuilt.size(), original.size());
  for (const auto& block : stored) {
    const std::string key = block->getHeader()->getHash().toString(false);
    ASSERT_EQ(original.count(key), 1u) << "height " << block->getHeight();
    EXPECT_TRUE(rebuilt.count(key) && rebuilt.at(key) == original.at(key))
        << "the rebuilt record of height " << block->getHeight() << " differs";
  }
}

TEST(Consensus, AfterFiveRoundsWithoutABlockTheGenesisVotersProposeEveryOtherRound) {
  // Genesis voters A and B; the chain's last five rounds recorded only A's
  // votes, so the normal rule names A alone, and A has gone.
  const auto a = keyNumber(1), b = keyNumber(2);
  Chain c(b, {voteOf(a, "20"), voteOf(b, "10")});
  c.atSlot(11);
  BlockPtr head = c.genesis;
  // Round 1 is A (2) then B (3); rounds 2-5 are B (4, 6, 8, 10) then A.
  for (const uint64_t height : {2, 5, 7, 9, 11}) {
    head = childOf(head, height, a, G + height, [&](dev::core::Block& blk) {
      blk.setVotes({voteOf(a, "0" + std::to_string(height))});
    });
    ASSERT_TRUE(c.chain.storageNewBlock(head, true)) << "height " << height;
  }
  // Rounds 6 to 10 take the votes of rounds 1 to 5: A alone, one height each.
  Round round = roundAfter(c, head, 12);
  EXPECT_EQ(round.number, 6u);
  for (uint64_t height = 12; height <= 16; ++height) {
    round = roundAfter(c, head, height);
    ASSERT_EQ(round.proposers.size(), 1u);
    EXPECT_EQ(round.proposers[0].key, a->getPublicKey()) << "height " << height;
  }
  // Five rounds without a block after round 5 (rounds 6 .. 10): round 11
  // is the genesis round, B first; round 12 is A's again, then genesis.
  const struct {
    uint64_t height;
    uint64_t number;
    uint64_t lower;
    std::vector<std::string> numbers;
  } expected[] = {
      {17, 11, 16, {"10", "20"}}, {18, 11, 16, {"10", "20"}}, {19, 12, 18, {"011"}},
      {20, 13, 19, {"10", "20"}}, {22, 14, 21, {"011"}},
  };
  for (const auto& row : expected) {
    round = roundAfter(c, head, row.height);
    EXPECT_EQ(round.number, row.number) << "height " << row.height;
    EXPECT_EQ(round.lower, row.lower) << "height " << row.height;
    EXPECT_EQ(numbersOf(round.proposers), row.numbers) << "height " << row.height;
  }
  // Far ahead the pairs repeat (3 heights each): a million slots later is
  // told at once.
  const uint64_t far = 22 + 3 * 1000000;
  round = roundAfter(c, head, far);
  EXPECT_EQ(round.number, 14u + 2 * 1000000);
  EXPECT_EQ(round.lower, 21u + 3 * 1000000);
  // B, in step, proposes in the next genesis round and its block is taken.
  c.atSlot(17);
  Proposer proposer(c);
  c.chain.start();
  ASSERT_TRUE(c.status.beginSynchronising());
  ASSERT_TRUE(c.status.endSynchronising());
  c.chain.engine().catchUpEnded(c.chain.engine().catchUpBegins());
  c.chain.engine().tick();
  ASSERT_TRUE(proposer.drain.waitFor(1));
  EXPECT_EQ(proposer.drain.values(), std::vector<uint64_t>{17});
}

TEST(Consensus, TheNodeNeverSignsTwoBlocksAtOneHeightAlsoAfterARestart) {
  const auto me = keyNumber(1);
  Chain c(me, {voteOf(me, "10")});
  auto& engine = c.chain.engine();
  c.atSlot(3);
  const auto first = engine.proposeNewBlock(2);
  ASSERT_TRUE(first);
  ASSERT_TRUE(c.chain.storageNewBlock(first, false));
  // Its height again, on the same or another parent, or below it: refused.
  EXPECT_FALSE(engine.proposeNewBlock(2));
  EXPECT_FALSE(engine.proposeNewBlockFromParent(2, c.genesis));
  const auto third = engine.proposeNewBlock(3);
  ASSERT_TRUE(third);  // not stored: lost before it was announced
  EXPECT_FALSE(engine.proposeNewBlockFromParent(3, first));

  // A restarted engine on the same ledger knows the stored one from the
  // ledger (the lost one was never seen by anybody).
  dev::core::HeightChannel proposeChannel;
  dev::core::RoundChannel roundChannel;
  dev::core::SyncStatus status;
  std::atomic<bool> stop{false};
  dev::core::SealEngine restarted(&c.chain.ledger(), &c.chain.rounds(), &c.chain.items(), me.get(),
                                  8192, &proposeChannel, &roundChannel, &c.chain.transactionPool(),
                                  &c.chain.votePool(), &c.chain.punishPool(), Chain::T, &status,
                                  &stop, dev::core::EngineTiming{c.clock, false});
  EXPECT_FALSE(restarted.proposeNewBlockFromParent(2, c.genesis));
  EXPECT_TRUE(restarted.proposeNewBlockFromParent(3, first));
}

TEST(Consensus, ANodeWithBlocksOfItsOwnReturnsToStepOnlyOnceItsPeersWereAsked) {
  const auto me = keyNumber(1), other = keyNumber(2);
  const struct {
    const char* name;
    uint64_t storedTop;  // blocks stored before the start: heights 2..storedTop
    uint64_t startSlot;
    bool synchronisingBefore;
    SyncState statusAfterStart;
    bool wantsCatchUp;
  } table[] = {
      {"fresh chain in slot 2", 1, 2, false, SyncState::InStep, false},
      {"fresh chain in slot 1", 1, 1, false, SyncState::Behind, false},
      {"fresh chain started late", 1, 5, false, SyncState::Behind, true},
      {"stored blocks, slot just above them", 3, 4, false, SyncState::Behind, true},
      {"synchronising before the loop starts", 3, 4, true, SyncState::Synchronising, false},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    Chain c(me, {voteOf(me, "10"), voteOf(other, "20")});
    BlockPtr parent = c.genesis;
    for (uint64_t height = 2; height <= row.storedTop; ++height) {
      parent = childOf(parent, height, height == 2 ? me : other, G + height);
      ASSERT_TRUE(c.chain.ledger().storageNewBlock(parent));
    }
    c.at((row.startSlot - 1) * Chain::T + 0.1);
    Proposer proposer(c);
    harness::LogCapture log;
    if (row.synchronisingBefore) {
      ASSERT_TRUE(c.status.beginSynchronising());
    }
    c.chain.start();
    auto& engine = c.chain.engine();
    EXPECT_EQ(c.status.load(), row.statusAfterStart);
    EXPECT_EQ(engine.wantsCatchUp(), row.wantsCatchUp);
    if (row.statusAfterStart != SyncState::Behind) continue;
    engine.tick();
    const bool byClock = row.startSlot == 1;
    if (byClock) {
      c.atSlot(2);
      engine.tick();
    } else {
      EXPECT_EQ(c.status.load(), SyncState::Behind) << "not before its peers were asked";
      engine.catchUpEnded(engine.catchUpBegins());
      engine.tick();
    }
    EXPECT_EQ(c.status.load(), SyncState::InStep);
    EXPECT_EQ(log.count(google::GLOG_INFO, "同步完成"), 1u);
    EXPECT_TRUE(c.rounds.waitFor(1));
  }
}

// A node started before the chain's second slot on the genesis block alone
// comes into step in slot 2 by its clock, without asking its peers, in
// whatever order its clock and its peers' first blocks come: a clock a
// little slow takes the height-2 block in its own slot 1, and without any
// skew the block may come a few milliseconds before the slot-2 tick.
TEST(Consensus, AFreshStartComesIntoStepInSlotTwoWhicheverComesFirst) {
  const auto me = keyNumber(1), second = keyNumber(2), third = keyNumber(3);
  const struct {
    const char* name;
    double arrival;    // seconds after the genesis time; < 0: none came
    uint64_t peerTop;  // the peer blocks that came then: heights 2..peerTop
  } table[] = {
      {"no peer block before the slot-2 tick", -1, 1},
      {"the height-2 block in slot 1 (a clock half a slot slow)", 0.5 * Chain::T, 2},
      {"the height-2 block a few ms before the slot-2 tick", Chain::T - 0.003, 2},
      {"the height-2 block in slot 2 before its first tick", Chain::T + 0.001, 2},
      {"heights 2 and 3 before the slot-2 tick (most of a slot slow)", Chain::T + 0.001, 3},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    // The peers propose heights 2 and 3, this node height 4.
    Chain c(me, {voteOf(second, "10"), voteOf(third, "20"), voteOf(me, "30")});
    c.at(0.1);
    Proposer proposer(c);
    harness::LogCapture log;
    auto& engine = c.chain.engine();
    c.chain.start();
    EXPECT_EQ(c.status.load(), SyncState::Behind);
    engine.tick();
    if (row.arrival >= 0) {
      c.at(row.arrival);
      BlockPtr parent = c.genesis;
      for (uint64_t height = 2; height <= row.peerTop; ++height) {
        parent = childOf(parent, height, height == 2 ? second : third, G + (height - 1) * Chain::T);
        ASSERT_TRUE(c.chain.storageNewBlock(parent, true));
      }
      engine.tick();
    }
    EXPECT_FALSE(engine.wantsCatchUp()) << "nothing to catch up with";
    c.at(Chain::T + 0.1);  // slot 2
    engine.tick();
    EXPECT_EQ(c.status.load(), SyncState::InStep);
    EXPECT_EQ(log.count(google::GLOG_INFO, "同步完成"), 1u);
    EXPECT_FALSE(engine.wantsCatchUp());
    c.atSlot(3);
    engine.tick();
    c.atSlot(4);
    engine.tick();
    ASSERT_TRUE(proposer.drain.waitFor(1));
    EXPECT_EQ(proposer.drain.values(), std::vector<uint64_t>{4});
  }
}

// A clock that moved by more than a slot between two looks of the loop (a
// stopped process, a suspended machine) leaves the head possibly stale:
// the node counts as behind and proposes only once its peers were asked
// again, by a catch-up begun after the pause. A lone voter proposes every
// slot, so each look lands in its own.
TEST(Consensus, AClockThatMovedMoreThanASlotSinceTheLastLookAsksThePeersFirst) {
  const auto me = keyNumber(1);
  const struct {
    const char* name;
    double gap;           // slots between the last look and the next
    bool caughtUpBefore;  // the peers had been asked just before the pause
    bool underWay;        // a catch-up began before the pause and ends after it
    bool paused;
  } table[] = {
      {"the next look a slot later", 1.0, false, false, false},
      {"half a slot more", 1.5, false, false, true},
      {"three slots", 3.0, false, false, true},
      {"a pause after the peers were asked", 1.5, true, false, true},
      {"a catch-up under way across the pause", 3.0, false, true, true},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    Chain c(me, {voteOf(me, "10")});
    c.at(Chain::T + 0.1);  // slot 2: in step at once
    Proposer proposer(c);
    harness::LogCapture log;
    auto& engine = c.chain.engine();
    c.chain.start();
    engine.tick();
    ASSERT_TRUE(proposer.drain.waitFor(1));
    if (row.caughtUpBefore) {
      ASSERT_TRUE(c.status.beginSynchronising());
      engine.catchUpEnded(engine.catchUpBegins());
      ASSERT_TRUE(c.status.endSynchronising());
    }
    uint64_t before = 0;
    if (row.underWay) {
      ASSERT_TRUE(c.status.beginSynchronising());
      before = engine.catchUpBegins();
    }
    const double resumed = Chain::T + 0.1 + row.gap * Chain::T;
    c.at(resumed);
    const uint64_t slot = engine.slotCounter();
    engine.tick();
    if (row.underWay) {
      // It ends after the loop noticed the pause: it asked before it.
      engine.catchUpEnded(before);
      ASSERT_TRUE(c.status.endSynchronising());
    }
    engine.tick();
    EXPECT_EQ(c.status.inStep(), !row.paused);
    EXPECT_EQ(engine.wantsCatchUp(), row.paused);
    EXPECT_EQ(log.count(google::GLOG_INFO, "since the consensus loop last looked"),
              row.paused ? 1u : 0u);
    if (row.paused) {
      EXPECT_EQ(proposer.drain.values(), std::vector<uint64_t>{2}) << "nothing on a stale head";
      engine.catchUpEnded(engine.catchUpBegins());  // the peers were asked
      c.at(resumed + 0.1);
      engine.tick();
      EXPECT_TRUE(c.status.inStep());
    }
    ASSERT_TRUE(proposer.drain.waitFor(2));
    EXPECT_EQ(proposer.drain.values(), (std::vector<uint64_t>{2, slot}));
  }
}

// The return to step is a compare-and-swap on the status: a synchronisation
// that began meanwhile is neither overwritten nor signalled as a return,
// and its end lets the node return at the next tick.
TEST(Consensus, AReturnToStepNeverOverwritesASynchronisationThatBeganMeanwhile) {
  const auto me = keyNumber(1);
  Chain c(me, {voteOf(me, "10")});
  c.at(0.1);  // slot 1
  Proposer proposer(c);
  auto& engine = c.chain.engine();
  c.chain.start();
  ASSERT_EQ(c.status.load(), SyncState::Behind);
  c.atSlot(2);  // a fresh start may return to step by its clock
  harness::LogCapture log;
  ASSERT_TRUE(c.status.beginSynchronising());  // the block fetcher came first
  engine.tick();
  EXPECT_EQ(c.status.load(), SyncState::Synchronising);
  EXPECT_EQ(log.count(google::GLOG_INFO, "同步完成"), 0u);
  EXPECT_TRUE(c.rounds.values().empty());

  engine.catchUpEnded(engine.catchUpBegins());
  ASSERT_TRUE(c.status.endSynchronising());
  engine.tick();
  EXPECT_EQ(c.status.load(), SyncState::InStep);
  EXPECT_EQ(log.count(google::GLOG_INFO, "同步完成"), 1u);
  EXPECT_TRUE(c.rounds.waitFor(1));
}

// The consensus loop on a thread of the test, which plays the slot thread
// (it counts the slots after moving the clock). The clock keeps the times
// the loop's thread read, so the test sees when the loop looked.
class Loop {
 public:
  explicit Loop(Chain& c) : c(c), thread([&c] { c.chain.engine().runConsensus(); }) {}
  ~Loop() {
    c.stop = true;
    c.chain.engine().wake().signal();
    thread.join();
  }
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  // Whether the loop read the clock at `seconds` after the genesis time.
  bool lookedAt(double seconds) const {
    const int64_t at = Gns + static_cast<int64_t>(seconds * kSecond);
    const auto reads = c.clock->readsBy(thread.get_id());
    return std::find(reads.begin(), reads.end(), at) != reads.end();
  }

 private:
  Chain& c;
  std::thread thread;
};

// An idle loop sleeps: it looks when a catch-up ends, when a block is
// stored and when a slot begins, at once and with the clock standing still
// in the slot, and not when the clock moves within a slot.
TEST(Consensus, TheLoopLooksWhenACatchUpEndsABlockIsStoredOrASlotBegins) {
  const auto me = keyNumber(1), other = keyNumber(2);
  Chain c(me, {voteOf(me, "10"), voteOf(other, "20")});
  auto& engine = c.chain.engine();
  const auto keyOf = [&](uint64_t height) {
    const auto round = engine.roundAt(height);
    return *round->proposerOf(height) == me->getPublicKey() ? me : other;
  };
  const BlockPtr second = childOf(c.genesis, 2, keyOf(2), G + 1);
  ASSERT_TRUE(c.chain.storageNewBlock(second, false));
  const double inSlot3 = 2 * Chain::T + 0.1;
  c.at(inSlot3);
  Drain<uint64_t> proposals(&c.proposeChannel);  // records, stores nothing
  harness::LogCapture log;
  Loop loop(c);
  ASSERT_TRUE(harness::eventuallyTrue([&] { return engine.wantsCatchUp(); }));

  // The block fetcher's end of a catch-up, the clock standing still.
  ASSERT_TRUE(c.status.beginSynchronising());
  engine.catchUpEnded(engine.catchUpBegins());
  ASSERT_TRUE(c.status.endSynchronising());
  ASSERT_TRUE(harness::eventuallyTrue([&] { return c.status.inStep(); }));
  // The loop logs the return after the status changed, then signals it.
  ASSERT_TRUE(c.rounds.waitFor(1));  // the return to step
  EXPECT_EQ(log.count(google::GLOG_INFO, "同步完成"), 1u);

  // Heights 3 and 4 come from peers, still in slot 3 (4 one slot early):
  // the head now stands in round 2, whose signal comes before slot 4.
  const BlockPtr third = childOf(second, 3, keyOf(3), G + 2 * Chain::T);
  const BlockPtr fourth = childOf(third, 4, keyOf(4), G + 3 * Chain::T);
  ASSERT_TRUE(c.chain.storageNewBlock(third, true));
  ASSERT_TRUE(c.chain.storageNewBlock(fourth, true));
  ASSERT_TRUE(c.rounds.waitFor(2));

  // Once the loop sleeps, the clock moves within slot 3 and slot 4 begins
  // only later.
  ASSERT_TRUE(harness::eventuallyTrue([&] { return engine.wake().sleepers() == 1; }));
  const double quiet[] = {inSlot3 + 1, inSlot3 + 2};
  for (const double at : quiet) c.at(at);
  const double inSlot4 = 3 * Chain::T + 0.1;
  c.at(inSlot4);
  EXPECT_TRUE(harness::eventuallyTrue([&] { return loop.lookedAt(inSlot4); }));
  for (const double at : quiet) EXPECT_FALSE(loop.lookedAt(at)) << "at G + " << at << " s";
  EXPECT_TRUE(c.status.inStep()) << "a slot between two looks is no pause";
  EXPECT_TRUE(proposals.values().empty()) << "height 4 is stored already";
}

}  // namespace
