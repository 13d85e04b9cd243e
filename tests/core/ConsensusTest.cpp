// The consensus engine on a clock the test moves: slots, the return to
// step, rounds and their proposers, missed slots and the round advance
// while synchronising.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "ChainHarness.h"
#include "core/SealEngine.h"
#include "core/SlotClock.h"
#include "db/MemoryDB.h"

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

TEST(SlotClock, CountsTheSlotsBegunSinceTheGenesisTime) {
  auto clock = std::make_shared<harness::ManualClock>(Gns - 1);
  dev::core::SlotClock slots(G, Chain::T, clock);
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
  explicit Proposer(Chain& c)
      : drain(&c.proposeChannel, [&c](const uint64_t& height) {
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
  engine.tick();  // nothing more in this slot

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
  EXPECT_EQ(engine.roundBoundaries(), (std::vector<uint64_t>{1, 2, 3, 4, 5}));
}

TEST(Consensus, StartedInSlotTwoTheNodeIsInStepAtOnce) {
  const auto key = keyNumber(1);
  Chain c(key, {voteOf(key, "10")});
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

TEST(Consensus, ANodeStartedLateStaysBehindAndProposesNothingWhileItsRoundsFollowTheClock) {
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
  EXPECT_EQ(c.status.load(), dev::core::kSyncBehind);
  EXPECT_TRUE(c.chain.engine().wantsCatchUp());
  EXPECT_TRUE(proposer.drain.values().empty());
  // One proposer a round: rounds end at 2, 3 and 4, as on a running node
  // (blocks of peers are checked against these), but no round signal.
  EXPECT_EQ(c.chain.engine().roundBoundaries(), (std::vector<uint64_t>{1, 2, 3, 4}));
  EXPECT_TRUE(c.rounds.values().empty());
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
  c.chain.engine().tick();  // round 1 (heights 2 and 3) ends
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
  for (unsigned i = 0; i < 40; ++i) votes.push_back(voteOf(keyNumber(100 + i), scrambled(i)));
  Chain c(keyNumber(1), votes);
  const auto round1 = c.chain.engine().proposers();
  ASSERT_EQ(round1.size(), 40u);
  for (unsigned i = 0; i < 40; ++i) EXPECT_EQ(round1[i]->getHash(), votes[i]->getHash());
}

TEST(Consensus, OneVotePerKeyCountsTheSmallerNumberWhereTheKeyFirstStood) {
  const auto a = keyNumber(1), b = keyNumber(2);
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
  for (int round = 2; round <= 5; ++round) {
    engine.startNewRound();
    EXPECT_EQ(numbersOf(engine.proposers()), sortedGenesis) << "round " << round;
  }
  engine.startNewRound();  // round 6 takes round 1's votes
  std::vector<std::string> expected{"40"};
  for (unsigned i = 1; i < 40; ++i) expected.push_back("5" + scrambled(i));
  std::sort(expected.begin(), expected.end());
  expected.resize(32);
  EXPECT_EQ(numbersOf(engine.proposers()), expected);
  EXPECT_EQ(engine.roundBoundaries(), (std::vector<uint64_t>{1, 41, 73, 105, 137, 169}));
  EXPECT_TRUE(c.rounds.waitFor(5));
}

TEST(Consensus, RoundsTakeTheVotesOfTheBranchWithTheHighestIndex) {
  const auto me = keyNumber(1);
  Chain c(me, {voteOf(me, "10")});  // one proposer a round: round 1 is height 2
  // Two blocks at height 2; the one stored second has a child, so its
  // branch holds the highest index.
  const auto first = childOf(c.genesis, 2, me, G + 1,
                             [&](dev::core::Block& b) { b.setVotes({voteOf(keyNumber(5), "50")}); });
  const auto second = childOf(c.genesis, 2, me, G + 2,
                              [&](dev::core::Block& b) { b.setVotes({voteOf(keyNumber(6), "60")}); });
  for (const auto& block : {first, second, childOf(second, 3, me, G + 3)})
    ASSERT_TRUE(c.chain.ledger().storageNewBlock(block));
  auto& engine = c.chain.engine();
  for (int round = 2; round <= 6; ++round) engine.startNewRound();
  EXPECT_EQ(numbersOf(engine.proposers()), std::vector<std::string>{"60"});
}

TEST(Consensus, WhileSynchronisingEveryBlockPassesAndOnlyTheClockEndsRounds) {
  const auto me = keyNumber(1), stranger = keyNumber(3);
  Chain c(me, {voteOf(me, "10")});
  c.atSlot(3);
  c.chain.start();  // behind: ledger height 1 in slot 3
  c.status = dev::core::kSyncSynchronising;
  auto& engine = c.chain.engine();
  const auto before = engine.roundBoundaries();
  uint64_t timestamp = G;
  for (const uint64_t height : {4, 2, 4}) {
    const auto block = childOf(c.genesis, height, stranger, ++timestamp);
    EXPECT_TRUE(c.chain.storageNewBlock(block, true)) << "height " << height;
  }
  EXPECT_EQ(engine.roundBoundaries(), before);
  c.atSlot(6);
  engine.tick();
  EXPECT_EQ(engine.roundBoundaries(), (std::vector<uint64_t>{1, 2, 3, 4, 5}));
  EXPECT_TRUE(c.rounds.values().empty());
}

// The votes a block at `height` in `round` carries: in every other round
// one voter is missing, and the numbers change from height to height, so
// that the rounds differ in size and order.
dev::core::Block::Votes votesAt(uint64_t round, uint64_t height, const std::vector<harness::KeyPtr>& voters,
                                uint64_t timestamp) {
  dev::core::Block::Votes votes;
  for (std::size_t k = 0; k < voters.size(); ++k) {
    if (round % 2 == 0 && round % 3 == k) continue;
    votes.push_back(voteOf(voters[k], std::to_string(10 + (height * 7 + k * 13) % 89), timestamp));
  }
  return votes;
}

TEST(Consensus, RoundsRebuiltFromTheLedgerEqualThoseOfAnEngineThatNeverStopped) {
  const auto voters = keys(1, 3);
  Chain c(voters[0], {voteOf(voters[0], "30"), voteOf(voters[1], "20"), voteOf(voters[2], "10")});
  auto& engine = c.chain.engine();
  c.atSlot(2);
  Proposer proposer(c);
  c.chain.start();
  ASSERT_EQ(c.status.load(), dev::core::kSyncInStep);
  std::size_t own = 0;
  for (uint64_t slot = 2; slot <= 80; ++slot) {
    c.at((slot - 1) * Chain::T + 0.1);
    engine.tick();  // ends the round when the slot passed it
    engine.tick();  // proposes in this node's slot
    const auto list = engine.proposers();
    const uint64_t lower = engine.roundBoundaries().back();
    if (slot <= lower || slot - lower > list.size()) continue;
    const auto& key = list[slot - lower - 1]->getPublicKey();
    if (key == voters[0]->getPublicKey()) {
      ASSERT_TRUE(proposer.drain.waitFor(++own)) << "slot " << slot;
      continue;
    }
    const auto& signer = *std::find_if(voters.begin(), voters.end(),
                                       [&](const auto& v) { return v->getPublicKey() == key; });
    const uint64_t timestamp = G + (slot - 1) * Chain::T;
    const auto parent = engine.forkChoice(c.chain.ledger().getMaxIndexBlock());
    const auto block = childOf(parent, slot, signer, timestamp,
                               [&](dev::core::Block& b) { b.setVotes(votesAt(engine.roundBoundaries().size(), slot, voters, timestamp)); });
    ASSERT_TRUE(c.chain.storageNewBlock(block, true)) << "slot " << slot;
  }
  const auto boundaries = engine.roundBoundaries();
  ASSERT_GT(boundaries.size(), 20u);
  // Rounds of two and of three proposers: the votes counted.
  std::vector<uint64_t> sizes;
  for (std::size_t r = 1; r < boundaries.size(); ++r) sizes.push_back(boundaries[r] - boundaries[r - 1]);
  EXPECT_NE(std::count(sizes.begin(), sizes.end(), 2), 0);
  EXPECT_NE(std::count(sizes.begin(), sizes.end(), 3), 0);

  // A second engine started on that ledger now, as a restarted node.
  dev::core::HeightChannel proposeChannel;
  dev::core::RoundChannel roundChannel;
  dev::core::SyncStatus status{dev::core::kSyncInStep};
  std::atomic<bool> stop{false};
  dev::core::SealEngine restarted(&c.chain.ledger(), c.key.get(), 8192, &proposeChannel, &roundChannel,
                                  &c.chain.transactionPool(), &c.chain.votePool(), &c.chain.punishPool(),
                                  Chain::T, &status, &stop, dev::core::EngineTiming{c.clock, false});
  restarted.updateSlotClock();
  restarted.startConsensus();
  EXPECT_EQ(restarted.roundBoundaries(), boundaries);
  std::vector<dev::utils::h256> expected, rebuilt;
  for (const auto& vote : engine.proposers()) expected.push_back(vote->getHash());
  for (const auto& vote : restarted.proposers()) rebuilt.push_back(vote->getHash());
  EXPECT_EQ(rebuilt, expected);
}

TEST(Consensus, ANodeWithBlocksOfItsOwnReturnsToStepOnlyOnceItsPeersWereAsked) {
  const auto me = keyNumber(1), other = keyNumber(2);
  const struct {
    const char* name;
    uint64_t storedTop;  // blocks stored before the start: heights 2..storedTop
    uint64_t startSlot;
    int statusBefore;
    int statusAfterStart;
    bool wantsCatchUp;
  } table[] = {
      {"fresh chain in slot 2", 1, 2, dev::core::kSyncInStep, dev::core::kSyncInStep, false},
      {"fresh chain in slot 1", 1, 1, dev::core::kSyncInStep, dev::core::kSyncBehind, false},
      {"fresh chain started late", 1, 5, dev::core::kSyncInStep, dev::core::kSyncBehind, true},
      {"stored blocks, slot just above them", 3, 4, dev::core::kSyncInStep, dev::core::kSyncBehind, true},
      {"synchronising before the loop starts", 3, 4, dev::core::kSyncSynchronising,
       dev::core::kSyncSynchronising, false},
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
    c.status = row.statusBefore;
    c.chain.start();
    auto& engine = c.chain.engine();
    EXPECT_EQ(c.status.load(), row.statusAfterStart);
    EXPECT_EQ(engine.wantsCatchUp(), row.wantsCatchUp);
    if (row.statusAfterStart != dev::core::kSyncBehind) continue;
    engine.tick();
    const bool byClock = row.startSlot == 1;
    if (byClock) {
      c.atSlot(2);
      engine.tick();
    } else {
      EXPECT_EQ(c.status.load(), dev::core::kSyncBehind) << "not before its peers were asked";
      engine.catchUpEnded();
      engine.tick();
    }
    EXPECT_EQ(c.status.load(), dev::core::kSyncInStep);
    EXPECT_EQ(log.count(google::GLOG_INFO, "同步完成"), 1u);
    EXPECT_TRUE(c.rounds.waitFor(1));
  }
}

// A memory database whose commits wait, while armed, until the test opens
// the gate.
class GatedDB : public dev::db::MemoryDB {
 public:
  void commit(std::unique_ptr<dev::db::WriteBatchFace> batch) override {
    {
      std::unique_lock<std::mutex> lock(gateMutex);
      if (armed) {
        entered = true;
        changed.notify_all();
        changed.wait(lock, [this] { return !armed; });
      }
    }
    MemoryDB::commit(std::move(batch));
  }
  void arm() {
    std::lock_guard<std::mutex> lock(gateMutex);
    armed = true;
  }
  bool waitEntered() {
    std::unique_lock<std::mutex> lock(gateMutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [this] { return entered; });
  }
  void open() {
    {
      std::lock_guard<std::mutex> lock(gateMutex);
      armed = false;
    }
    changed.notify_all();
  }

 private:
  std::mutex gateMutex;  // guards armed and entered; a leaf lock
  std::condition_variable changed;
  bool armed = false;
  bool entered = false;
};

// Whether a thread of this process is asleep in the kernel (waiting for a
// lock, here).
bool asleep(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
}

TEST(Consensus, AReturnToStepNeverOverwritesASynchronisationThatBeganMeanwhile) {
  const auto me = keyNumber(1);
  auto owned = std::make_unique<GatedDB>();
  GatedDB* db = owned.get();
  const auto clock = std::make_shared<harness::ManualClock>(Gns + 1);  // slot 1
  const auto genesis = harness::genesisBlock(G, {voteOf(me, "10")}, me.get());
  dev::core::Ledger ledger(genesis, std::move(owned));
  dev::core::Pool<dev::core::Transaction> transactions(me.get());
  dev::core::Pool<dev::core::Vote> votes(me.get());
  dev::core::Pool<dev::core::Punish> punishes(me.get());
  dev::core::HeightChannel proposeChannel;
  dev::core::RoundChannel roundChannel;
  Drain<bool> rounds(&roundChannel);
  Drain<uint64_t> proposals(&proposeChannel);
  dev::core::SyncStatus status{dev::core::kSyncInStep};
  std::atomic<bool> stop{false};
  dev::core::SealEngine engine(&ledger, me.get(), 8192, &proposeChannel, &roundChannel, &transactions, &votes,
                               &punishes, Chain::T, &status, &stop, dev::core::EngineTiming{clock, false});
  engine.updateSlotClock();
  engine.startConsensus();
  ASSERT_EQ(status.load(), dev::core::kSyncBehind);
  clock->set(Gns + Tns + 1);  // slot 2: a fresh chain may return to step
  engine.updateSlotClock();

  // The block thread stores a block (one more at height 1: the height stays
  // 1) and its commit waits, holding the ledger.
  auto another = harness::genesisBlock(G + 1, {voteOf(me, "11")}, me.get());
  db->arm();
  std::thread blockThread([&] { ledger.storageNewBlock(another); });
  ASSERT_TRUE(db->waitEntered());
  // The consensus loop's tick reads status 1 and waits for the ledger ...
  std::atomic<pid_t> tickThreadId{0};
  std::thread tickThread([&] {
    tickThreadId = static_cast<pid_t>(syscall(SYS_gettid));
    engine.tick();
  });
  ASSERT_TRUE(harness::eventuallyTrue([&] { return tickThreadId.load() != 0 && asleep(tickThreadId.load()); }));
  // ... while the block fetcher begins a synchronisation.
  harness::LogCapture log;
  int behind = dev::core::kSyncBehind;
  ASSERT_TRUE(status.compare_exchange_strong(behind, dev::core::kSyncSynchronising));
  db->open();
  blockThread.join();
  tickThread.join();
  EXPECT_EQ(status.load(), dev::core::kSyncSynchronising);
  EXPECT_EQ(log.count(google::GLOG_INFO, "同步完成"), 0u);
  EXPECT_TRUE(rounds.values().empty());
}

}  // namespace
