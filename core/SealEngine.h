// SealEngine: the consensus engine. It decides when this node proposes and
// whether a block was proposed by the right node at the right height.
//
// Time is cut into slots of the genesis "blockTime" counted from the genesis
// timestamp (the slot number is the height that is due). Slots form rounds:
// each round has an ordered list of at most 32 proposers (one vote per key);
// the proposer at position k of a round whose lower bound is B proposes once,
// at height B + k + 1. A round's proposers come from the votes recorded in
// the blocks of the round five before it; round 1 has every genesis voter in
// genesis order.
//
// The rounds are those a node that never stopped holds: when the consensus
// loop starts they are rebuilt from the stored chain and the slot clock,
// every tick moves them on with the clock whatever the status, and the end
// of a synchronisation rebuilds them again from what it stored.
//
// Status changes made here are compare-and-swap transitions: 0 -> 1 when a
// node starts behind, 1 -> 0 (the return to step, "同步完成"). A node that
// starts on more than the genesis block, or off its first slots, stays
// behind until the block fetcher has asked its peers (catchUpEnded).
//
// Created by the blockchain facade. The running node runs the slot clock
// (from the constructor) and the consensus loop (from startConsensus) on
// detached threads that end with the stop flag; a test gives a clock of its
// own with `detachedThreads` off and drives updateSlotClock and tick itself.
// The loop hands the heights to propose and one round signal per new round
// (and per return to step) to the client through its channels.
//
// Threads: one engine lock guards the rounds, the proposers and the loop's
// state; it is taken after the facade's acceptance lock and before the
// ledger's mutex, and is never held across a channel push. The proposal
// (proposeNewBlock and its helpers) reads only what is fixed after start-up
// and takes no engine lock. Neither copyable nor movable.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/Block.h"
#include "core/blockSpace.h"
#include "core/Clock.h"
#include "core/Pool.h"
#include "core/SlotClock.h"
#include "core/SyncStatus.h"
#include "core/Ledger.h"
#include "crypto/KeyFace.h"
#include "utils/Channel.h"

namespace dev {
namespace core {

// The client's channel of heights to propose and its channel of round signals.
using HeightChannel = dev::utils::Channel<uint64_t>;
using RoundChannel = dev::utils::Channel<bool>;

// How the engine keeps time: the running node uses the system clock and
// detached threads; tests pass their own clock and drive the engine.
struct EngineTiming {
  std::shared_ptr<const Clock> clock = systemClock();
  bool detachedThreads = true;
};

class SealEngine {
 public:
  using Blocks = Ledger::Blocks;
  using Proposers = std::vector<std::shared_ptr<Vote>>;

  // At most this many proposers in a round (round 1 excepted).
  static constexpr std::size_t kMaxProposers = 32;
  // The largest encoded block this node proposes (core/blockSpace.h).
  static constexpr std::size_t kMaxProposedBlockBytes = core::kMaxProposedBlockBytes;

  // Reads round 1's proposers from the ledger's genesis block and, with
  // detached threads, starts the slot clock. FATAL when the slot length is
  // below 1 second or the genesis block holds no votes (the chain would have
  // no proposers).
  SealEngine(Ledger* ledger, const crypto::KeyFace* nodeKey, uint32_t transactionLimit,
             HeightChannel* proposeChannel, RoundChannel* roundChannel,
             Pool<Transaction>* transactionPool, Pool<Vote>* votePool, Pool<Punish>* punishPool,
             int32_t slotLength, SyncStatus* status, std::atomic<bool>* stopFlag,
             EngineTiming timing = EngineTiming());
  SealEngine(const SealEngine&) = delete;
  SealEngine& operator=(const SealEngine&) = delete;

  // Starts the consensus loop on a detached thread: it waits for the
  // genesis time, runs beginConsensus, then a tick every 100 ms until the
  // stop flag is set. Without detached threads it only runs beginConsensus.
  void startConsensus();
  // The loop's start: rebuilds the rounds for the current slot; status
  // 0 -> 1 (behind) unless the ledger holds only the genesis block and the
  // slot counter is 2; looks up this node's position.
  void beginConsensus();
  // One tick of the loop (after its sleep). Behind: the return to step
  // ("同步完成" and a round signal, only when the 1 -> 0 swap happened) once
  // the peers were asked, or on a fresh chain in slot 2. In step: this
  // node's slot (a push into the propose channel) and the round end, with
  // its round signal. Otherwise the rounds follow the clock, silently.
  // Pushes wait for the client's threads, with no lock held.
  void tick();

  // The block fetcher's side. Whether the node is behind and must still ask
  // its peers for a longer chain before it may return to step.
  bool wantsCatchUp() const;
  // A synchronisation attempt has ended (any thread, no lock held): the
  // rounds are rebuilt from the ledger as it now stands, and a node that is
  // behind returns to step at the next tick. Called before the fetcher
  // swaps the status 2 -> 1.
  void catchUpEnded();

  // Counts the slots begun by now (the slot thread's work; tests call it).
  void updateSlotClock() { slots.update(); }
  // The number of slots begun since the genesis timestamp.
  uint64_t slotCounter() const { return slots.slot(); }

  // The proposer and round check of a block during acceptance: true when
  // validateNewBlockProposer gives 0; synchronising, true without a check.
  // `roundStarted` is never set (the rounds follow the clock) and may be
  // null; it stays for the facade's caller.
  bool validateNewBlock(const std::shared_ptr<Block>& block, bool* roundStarted);
  // 0; 4 with "Incoming block height H is not at this round"; 5 with "... is
  // proposed by a non-proposer:" or "... is proposed by an another
  // proposer:" and the key's first 5 hex digits. Logs at ERROR.
  int validateNewBlockProposer(const std::shared_ptr<Block>& block) const;
  // False, with an ERROR line, for a block from the future: its height is
  // above the current slot plus one, or its timestamp more than one slot
  // length ahead of this node's clock.
  bool validateNewBlockTime(const Block& block) const;

  // Closes the current round and rebuilds the proposers, then pushes the
  // round signal (no lock held).
  void startNewRound();
  // Pushes one round signal; waits for the client's vote thread. Returns at
  // once when the channel is closed.
  void signalNewRound();
  // The blocks of round a - 1, newest first, along the branch of the first
  // block at the highest index (the genesis block for a <= 1; none beyond
  // the known rounds). Logs "getBlocksAtRound: a".
  Blocks getBlocksAtRound(uint64_t a) const;

  // This node's block at `height`, built on forkChoice of the blocks with
  // the highest index, filled from the pools and sealed; logs
  // "<label> 🔨 proposed new block," and its info.
  std::shared_ptr<Block> proposeNewBlock(uint64_t height) const;
  // A random one of every stored block with the greatest index among
  // `blocks`; none for an empty list.
  std::shared_ptr<Block> forkChoice(Blocks blocks) const;
  // A new sealed block at `height` with index parent + 1: transactions up to
  // the limit, then votes and punishments, while the encoded block stays
  // within kMaxProposedBlockBytes; what does not fit stays pooled. None
  // without a parent.
  std::shared_ptr<Block> proposeNewBlockFromParent(uint64_t height,
                                                   const std::shared_ptr<Block>& parent) const;

  // The current round's proposers in proposing order, and the round
  // boundaries (the last is the current round's lower bound).
  Proposers proposers() const;
  std::vector<uint64_t> roundBoundaries() const;

  // The number at the start of the proposal log line (the node's TCP port).
  void setLabel(uint16_t value) { label.store(value); }

 private:
  // These run with engineMutex held by the caller and never lock it.
  int proposerCheckLocked(const Block& block) const;
  // The heights and votes of the followed branch, ascending (a rebuild
  // reads the branch once instead of once per round).
  struct BranchEntry {
    uint64_t height;
    Block::Votes votes;
  };
  using Branch = std::vector<BranchEntry>;
  // `logged`: the "getBlocksAtRound" lines; a rebuild of many rounds
  // writes none. With `branch`, the votes are taken from it.
  void startNewRoundLocked(bool logged = true, const Branch* branch = nullptr);
  Blocks blocksAtRoundLocked(uint64_t a, bool logged = true) const;
  // The heights round a - 1 covers: above *lower, up to *upper (a >= 1).
  void roundRangeLocked(uint64_t a, uint64_t* lower, uint64_t* upper) const;
  // The head of the branch the rounds follow: the first readable block at
  // the highest index.
  std::shared_ptr<Block> followedHeadLocked() const;
  // Round boundaries and proposers as a node that ran from the genesis
  // time holds them at `slot`.
  void rebuildRoundsLocked(uint64_t slot);
  // Ends every round whose last height the slot counter has passed.
  // Whether one ended.
  bool followClockLocked(uint64_t slot, bool logged, const Branch* branch = nullptr);
  void processVoteLocked(const std::shared_ptr<Vote>& vote);
  // Whether a node that is behind may return to step now.
  bool mayReturnToStep() const;
  void processBlockVotesLocked(const Block& block);
  void lookUpPositionLocked();

  std::atomic<uint16_t> label{0};
  Ledger* const ledger;
  const crypto::KeyFace* const nodeKey;
  Pool<Transaction>* const transactionPool;
  Pool<Vote>* const votePool;
  Pool<Punish>* const punishPool;
  const uint32_t transactionLimit;
  const int64_t slotLength;
  SyncStatus* const status;
  HeightChannel* const proposeChannel;
  RoundChannel* const roundChannel;
  std::atomic<bool>* const stopFlag;
  const std::shared_ptr<const Clock> clock;
  const bool detachedThreads;
  const uint64_t genesisTimestamp;
  SlotClock slots;
  // Set by catchUpEnded, cleared when the loop starts: the peers were asked.
  std::atomic<bool> peersAsked{false};

  // Guards every member below (see the top comment for its lock order).
  mutable std::mutex engineMutex;
  std::vector<uint64_t> boundaries{1};
  Proposers proposerList;
  bool thisNodeProposes = false;
  std::size_t position = 0;     // this node's place, when it proposes
  bool positionWanted = true;   // a new round: look the position up again
  bool pushed = false;          // this node's height of the round was pushed
};

}  // namespace core
}  // namespace dev
