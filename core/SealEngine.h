// SealEngine: the consensus engine. It decides when this node proposes and
// whether a block was proposed by the right node at the right height.
//
// Time is cut into slots of the genesis "blockTime" counted from the genesis
// timestamp (the slot number is the height that is due). The rounds are a
// function of the branch (core/RoundStore.h): a block is checked against the
// round of its height on its own parent's branch, in every status, and the
// node's current round is the round of the current slot on the branch it
// follows (the first block at the highest index). Neither the local clock
// nor how the node got its blocks changes a round.
//
// Status changes made here: InStep -> Behind when the loop starts (unless
// it starts on the genesis block alone in the chain's first proposing
// slot) and when the clock moved by more than a slot between two looks of
// the loop (the head may be stale); Behind -> InStep ("同步完成") once the
// block fetcher has asked the peers since (catchUpEnded) or, when the loop
// started on the genesis block alone before slot 2 ended, in slot 2
// whatever the peers sent before it.
//
// This node never signs two blocks at one height: not at a height where the
// ledger holds a block of its key (which covers its blocks from before a
// restart, stored before they were announced), nor at or below the highest
// height it has signed since it started.
//
// Created by the blockchain facade. The running node runs the slot clock
// (from the constructor) and the consensus loop (from startConsensus) on
// detached threads that end with the stop flag; a test gives a clock of its
// own with `detachedThreads` off and drives updateSlotClock and tick itself
// (or runs the loop on a thread of its own).
//
// The loop sleeps on the engine's wake (core/Wake.h) and looks when a slot
// begins, a block is stored or the status changes: an idle node does no
// work between slots.
// The loop hands the heights to propose and one round signal per new round
// (and per return to step) to the client through its channels.
//
// Threads: the engine's own state is atomic or guarded by its mutex; the
// proposal (proposeNewBlock and its helpers) runs on the proposer thread.
// Neither copyable nor movable.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "core/Block.h"
#include "core/BlockCheck.h"
#include "core/Clock.h"
#include "core/ItemIndex.h"
#include "core/Ledger.h"
#include "core/Pool.h"
#include "core/Round.h"
#include "core/RoundStore.h"
#include "core/SlotClock.h"
#include "core/SyncStatus.h"
#include "core/Wake.h"
#include "core/blockSpace.h"
#include "crypto/KeyFace.h"
#include "utils/Channel.h"
#include "utils/LogLimit.h"
#include "utils/Mutex.h"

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

  // The largest encoded block this node proposes (core/blockSpace.h).
  static constexpr std::size_t kMaxProposedBlockBytes = core::kMaxProposedBlockBytes;
  // A block may arrive this many slots before its slot begins by this
  // node's clock and still be taken: one slot, so that nodes whose clocks
  // differ by up to a slot (less the time a block travels) accept each
  // other's blocks. An earlier block is from the future and refused.
  static constexpr uint64_t kEarlySlots = 1;

  // With detached threads, starts the slot clock. A slot length below 1
  // second (which the genesis reader refuses first) is a failed CHECK.
  // `itemIndex` (may be null) keeps items that the parent's branch carries,
  // or that are older than its window, out of proposed blocks.
  SealEngine(Ledger* ledger, RoundStore* rounds, ItemIndex* itemIndex,
             const crypto::KeyFace* nodeKey, uint32_t transactionLimit,
             HeightChannel* proposeChannel, RoundChannel* roundChannel,
             Pool<Transaction>* transactionPool, Pool<Vote>* votePool, Pool<Punish>* punishPool,
             int32_t slotLength, SyncStatus* status, std::atomic<bool>* stopFlag,
             EngineTiming timing = EngineTiming());
  SealEngine(const SealEngine&) = delete;
  SealEngine& operator=(const SealEngine&) = delete;

  // Starts the consensus loop (runConsensus) on a detached thread. Without
  // detached threads it only runs beginConsensus.
  void startConsensus();
  // The consensus loop on the calling thread: waits for the genesis time,
  // runs beginConsensus, then a tick at once and after each wake-up (a slot
  // begun, a block stored, a status change) until the stop flag is set; a
  // signal of the wake after setting it ends the loop without delay.
  void runConsensus();
  // The loop's start: InStep -> Behind unless the ledger holds only the
  // genesis block and the slot counter is 2. Reads nothing but the heads.
  void beginConsensus() EXCLUDES(engineMutex);
  // One tick of the loop (after its sleep). First, a clock that moved by
  // more than a slot since the last tick makes the node behind (an INFO
  // line). Behind: the return to step ("同步完成" and a round signal) once
  // the peers were asked, or on a fresh start in slot 2. In step: a round
  // signal when the current round is a new one, and this node's height
  // when the current slot is its own. Pushes wait for the client's
  // threads, with no lock held.
  void tick() EXCLUDES(engineMutex);

  // The block fetcher's side. Whether the node is behind and must still ask
  // its peers for a longer chain before it may return to step.
  bool wantsCatchUp() const;
  // A synchronisation attempt begins asking the peers (any thread): the
  // token to hand to catchUpEnded at its end.
  uint64_t catchUpBegins() const;
  // The attempt that began with `token` has ended (any thread): a node that
  // is behind returns to step at the next tick, which the status change that
  // follows wakes, unless the loop has started or noticed a pause since the
  // attempt began (its answers may be stale). Constant work.
  void catchUpEnded(uint64_t token);

  // What the loop sleeps on; the blockchain facade signals each stored
  // block, and the block fetcher's watch sleeps on it while idle.
  Wake& wake() { return wakeups; }

  // Counts the slots begun by now and wakes the loop when one began (the
  // slot thread's work; tests call it).
  void updateSlotClock() { slots.update(); }
  // The number of slots begun since the genesis timestamp.
  uint64_t slotCounter() const { return slots.slot(); }

  // The proposer and round check of a block whose parent is stored: its
  // proposer must be the one of its height in the round of that height on
  // the parent's branch. Passed; NoRound with "Incoming block height H is
  // not at this round" when the parent's branch cannot be read;
  // WrongProposer with "... is proposed by a non-proposer:" or "... is
  // proposed by an another proposer:" and the key's first 5 hex digits.
  // Logs at ERROR.
  BlockCheck validateNewBlockProposer(const Block& block) const;
  // False, with an ERROR line, for a block from the future: its slot begins
  // more than kEarlySlots ahead of this node's clock, or its timestamp is
  // more than one slot length ahead of it, unless it is stamped exactly one
  // second after its stored parent (a proposer's stamp on a parent stamped
  // ahead, see proposeNewBlockFromParent).
  bool validateNewBlockTime(const Block& block) const;

  // Pushes one round signal; waits for the client's vote thread. Returns at
  // once when the channel is closed.
  void signalNewRound() EXCLUDES(engineMutex);

  // The round of `height` on the branch this node follows, when `height`
  // is above that branch's head; none otherwise.
  std::optional<Round> roundAt(uint64_t height) const;
  // True when the block's proposer key is a genesis voter's or that of a
  // proposer, on the branch this node follows, of the round of the next
  // height, of the round of the block's height or of the round after that.
  // Every block of a peer in step is; a peer without a voter key can sign
  // none. Reads the heads and at most three rounds.
  bool signedByKnownProposer(const Block& block) const;

  // This node's block at `height`, built on a random one of the blocks at
  // the highest index on whose branch this node is the proposer of
  // `height`, filled from the pools and sealed; logs
  // "<label> 🔨 proposed new block," and its info. None when there is no
  // such block, or this node signed a block at that height or above.
  std::shared_ptr<Block> proposeNewBlock(uint64_t height);
  // A random one of every stored block with the greatest index among
  // `blocks`; none for an empty list.
  std::shared_ptr<Block> forkChoice(Blocks blocks) const;
  // A new sealed block at `height` with index parent + 1: transactions up to
  // the limit, then votes and punishments, while the encoded block stays
  // within kMaxProposedBlockBytes; what does not fit stays pooled, what the
  // parent's branch carries or is too old for the item index leaves the
  // pools without going into the block. None
  // without a parent, or at a height this node may not sign (see above).
  std::shared_ptr<Block> proposeNewBlockFromParent(uint64_t height,
                                                   const std::shared_ptr<Block>& parent);

  // The number at the start of the proposal log line (the node's TCP port).
  void setLabel(uint16_t value) { label.store(value); }

 private:
  // The headers of the blocks at the highest index, readable ones only.
  Ledger::Headers heads() const EXCLUDES(engineMutex);
  // The round of the current slot on the followed branch (the head's own
  // when the head is at or above it).
  std::optional<Round> currentRound(const Ledger::Headers& heads, uint64_t slot) const
      EXCLUDES(engineMutex);
  // Whether this node proposes `height` on the branch of `head`.
  bool proposesOn(const Blockheader& head, uint64_t height) const EXCLUDES(engineMutex);
  // Whether the block's parent is stored and stamped one second before it.
  bool stampedRightAfterParent(const Block& block) const;
  // Whether this node may sign a block at `height` (see the top comment).
  bool maySign(uint64_t height) const;
  // The taken items that may go into a block of `height` on `parent`; the
  // others leave the pool.
  template <class Item>
  std::vector<std::shared_ptr<Item>> fresh(std::vector<std::shared_ptr<Item>> taken,
                                           Pool<Item>* pool, const utils::h256& parent,
                                           uint64_t height) const;
  // A clock that moved by more than a slot since the loop's last look, not
  // counting how late a wake-up may come (a stopped process, a suspended
  // machine): InStep -> Behind, and the peers must be asked again before
  // the node returns to step; the wake is signalled for the block fetcher.
  void noticePause();
  // The tick's work after the pause check.
  void step() EXCLUDES(engineMutex);
  // Whether a fresh start is in step by its clock alone in `slot`.
  bool inStepByClock(uint64_t slot) const;
  // Whether an attempt begun since the last start or pause has ended.
  bool peersAsked() const;
  // Whether a node that is behind may return to step now.
  bool mayReturnToStep() const;

  std::atomic<uint16_t> label{0};
  Ledger* const ledger;
  RoundStore* const rounds;
  ItemIndex* const itemIndex;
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
  // Before the slot clock, which signals it.
  Wake wakeups;
  SlotClock slots;
  // The peers were asked when an attempt that began after the last start or
  // pause has ended: askEpoch counts starts and pauses, askedEpoch holds the
  // count at the beginning of the last attempt to end.
  std::atomic<uint64_t> askEpoch{1};
  std::atomic<uint64_t> askedEpoch{0};
  // The loop started on a ledger of the genesis block alone: until the
  // chain's first proposing slot has passed, the node comes into step by
  // its clock, whatever blocks its peers sent meanwhile. Cleared by a pause.
  std::atomic<bool> freshStart{false};
  // When the consensus loop last looked: the end of its last tick.
  static constexpr int64_t kNotLooked = std::numeric_limits<int64_t>::min();
  std::atomic<int64_t> lastLook{kNotLooked};
  // The highest height this node has signed since it started.
  std::atomic<uint64_t> highestSigned{0};

  // The proposer, round and time refusal lines (see the facade's).
  mutable utils::LogLimit refusedLines{"refused block", utils::LogLimit::defaultOverall};

  // The loop's own record. A leaf lock held for a few comparisons only:
  // never across a ledger read, a round question or a channel push.
  mutable utils::Mutex engineMutex;
  // The newest round a signal was pushed for.
  uint64_t signalledRound GUARDED_BY(engineMutex) = 0;
  // The last height pushed into the propose channel.
  uint64_t pushedHeight GUARDED_BY(engineMutex) = 0;
};

}  // namespace core
}  // namespace dev
