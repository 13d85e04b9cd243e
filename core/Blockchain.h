// Blockchain: the single entry through which a block becomes part of the
// node's chain. It builds and owns the chain-side services (the three item
// pools, the ledger on the opened block database, the round store on the
// rounds database, the consensus engine) and accepts or refuses blocks in a
// fixed order of checks, cheapest first: refused before, already stored,
// a variant past the bound (VariantBound) come again, the header seal,
// time bounds, parent link, proposer and round (in every status), the
// bound on one proposer's blocks at a height, an item listed twice, the
// item seals not on the seal record, the ledger's own. A stored block's
// round record is written right after it.
// Item seals verified once (when pooled or in an earlier block) are not
// verified again; a peer's block refused for a reason that cannot change is
// remembered and dropped without work when it comes again, and a peer's
// block refused for a missing parent after its header seal held is
// remembered so that, while the parent stays missing, it is refused again
// without the seal check (BlockRecord).
//
// Blocks from peers (and from the block fetcher) come in on the client's
// block thread with `verify` true; the node's own blocks on its proposer
// thread with `verify` false. A block whose parent is unknown makes the
// facade hand its index minus one to the block fetcher through
// missingParentChannel, with whether a known proposer signed it
// (SealEngine::signedByKnownProposer): always on its first refusal, and for
// a remembered orphan that comes again at most once a second.
//
// Threads: two acceptances never interleave (one mutex is held for a whole
// check sequence); the missing-parent push is made after it is released.
//
// The pools hold what the branch the node follows (the first block at the
// highest index) does not carry: an accepted block removes its items only
// when it joins that branch, and when the followed branch changes, the
// items of the blocks it left go back to the pools (unless the new branch
// carries them) and those of the blocks it took leave them. Items reach the
// pools through addTransaction / addVote / addPunish, which refuse what the
// followed branch already carries (ItemIndex). The client reads the
// ledger, engine, pools and missing-parent channel directly. Neither
// copyable nor movable; it lives for the process.
//
// Failures in core/: a block or an item that fails a check is refused by
// the result (false, or a named BlockCheck, never a bare number) with at
// most one log line, rate-limited where a peer can repeat it; nothing is
// thrown for it. Database errors escape unchanged (DatabaseError), except
// from the ledger's block write, which logs two ERROR lines and ends the
// process with status 255. The genesis faults end start-up with one FATAL
// line: a genesis file that is missing, not JSON, has members of the wrong
// type, a "blockTime" below 1 second or no votes (Genesis.h), and a
// database whose heads belong to another genesis block ("The database is
// already used by another chain", Ledger.h). CHECKs guard what those rule
// out before the facade is built (an engine's slot length below 1 second, a
// genesis block without votes, a ledger without a block database or
// without its genesis block); they fail only on a fault of the code.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>

#include <boost/filesystem/path.hpp>

#include "core/Acceptance.h"
#include "core/Block.h"
#include "core/BlockCheck.h"
#include "core/BlockRecord.h"
#include "core/Clock.h"
#include "core/ItemIndex.h"
#include "core/Ledger.h"
#include "core/Pool.h"
#include "core/RoundStore.h"
#include "core/SealCheckers.h"
#include "core/SealEngine.h"
#include "core/SealRecord.h"
#include "core/SyncStatus.h"
#include "core/VariantBound.h"
#include "crypto/KeyFace.h"
#include "db/DatabaseKind.h"
#include "utils/Channel.h"
#include "utils/LogLimit.h"
#include "utils/Mutex.h"

namespace dev {
namespace core {

// A block whose parent is missing, for the block fetcher: the index below
// it, and whether its key is a known proposer's (a peer without a voter
// key signs no such block).
struct MissingParent {
  uint64_t index = 0;
  bool byProposer = false;
  bool operator==(const MissingParent& other) const {
    return index == other.index && byProposer == other.byProposer;
  }
};
using MissingParentChannel = dev::utils::Channel<MissingParent>;

class Blockchain {
 public:
  // Builds the pools (checking seals with verifyKey), opens the databases
  // under dataDir for the genesis hash, builds the ledger (an empty
  // database receives the genesis block) and the engine, which starts the
  // slot clock. Database errors escape (DatabaseError).
  Blockchain(const std::shared_ptr<Block>& genesis, crypto::KeyFace* signingKey,
             uint32_t transactionLimit, const boost::filesystem::path& dataDir,
             db::DatabaseKind kind, HeightChannel* proposeChannel, RoundChannel* roundChannel,
             int32_t slotLength, SyncStatus* status, crypto::KeyFace* verifyKey,
             std::atomic<bool>* stopFlag, EngineTiming timing = EngineTiming());
  Blockchain(const Blockchain&) = delete;
  Blockchain& operator=(const Blockchain&) = delete;

  // Starts the consensus loop (SealEngine::startConsensus).
  void start() const;

  // True when this call stored the block. False when it is stored
  // already (no line); with `verify`, when it was refused before for good
  // (no line), when its header seal fails (ERROR "<label> 区块Seal验证不通过,"
  // and its info; skipped for a remembered orphan whose parent is still
  // missing) or it is from the future (ERROR); when the parent check
  // fails (ERROR; a missing parent also pushes index - 1 into
  // missingParentChannel with whether a known proposer signed it, waiting
  // for the block fetcher, except for a remembered orphan within a second
  // of the last push); when the engine refuses it (its own line); with
  // `verify`, when it lists an item twice (ERROR "<label> Incoming block
  // lists an item twice,") or an item seal fails (the seal line); when the
  // ledger refuses it (no line). A peer's block refused for a bad
  // signature, height, index, proposer or items is remembered
  // (BlockRecord), and one refused for a missing parent after its header
  // seal held is remembered as an orphan (BlockRecord). An accepted block
  // removes its items from the pools; a refused own block
  // (`verify` false) puts back the items that no block accepted since it
  // was proposed carries (the check runs under the acceptance mutex, where
  // every acceptance removes its items). A stored block wakes the
  // consensus loop (SealEngine::wake).
  bool storageNewBlock(const std::shared_ptr<Block>& block, bool verify) EXCLUDES(acceptanceMutex);
  // Checks, on several threads at once, the seals of transactions about to
  // be added one by one (addTransaction), of those the pool would check at
  // all, so that their adds find them checked (SealRecord). Stops at the
  // first seal that fails: the adds check the rest. The transaction
  // thread's: one caller at a time.
  void checkTransactionSeals(const std::vector<std::shared_ptr<Transaction>>& items);
  // The node's own block (`verify` false) is written with a synced write:
  // on stable storage before it is stored for any reader, so before it can
  // be announced; a power cut then cannot lose a block this node signed
  // and sent, after which it would sign another at that height.
  //
  // The same, telling a refusal whose header seal held (Refused, or
  // StoredBefore: a block of its hash is stored at the height it names)
  // from one without (Unverified).
  Acceptance acceptNewBlock(const std::shared_ptr<Block>& block, bool verify)
      EXCLUDES(acceptanceMutex);
  // The same with the write's durability named: a tool that stores a whole
  // chain signed by the node key and announces none of it (Buffered).
  Acceptance acceptNewBlock(const std::shared_ptr<Block>& block, bool verify,
                            db::Durability durability) EXCLUDES(acceptanceMutex);
  // Passed, or ParentMissing / HeightNotAbove / WrongIndex with their ERROR
  // lines.
  BlockCheck validateNewBlockParent(const std::shared_ptr<Block>& block) const;
  // Whether a peer's block with this hash and signature was refused for
  // good lately: it is dropped without a check.
  bool refusedBefore(const Block& block) const;
  // Erase the block's items of that kind from their pool.
  void removeDuplicateVotes(const std::shared_ptr<Block>& block) const;
  void removeDuplicateTransactions(const std::shared_ptr<Block>& block) const;
  void removeDuplicatePunishes(const std::shared_ptr<Block>& block) const;

  // Pools the item when its seal verifies, it is not older than the item
  // index's window and the followed branch does not carry it (nor, for a
  // punishment, its evidence). False, nothing pooled, otherwise.
  bool addTransaction(const std::shared_ptr<Transaction>& item);
  bool addVote(const std::shared_ptr<Vote>& item);
  bool addPunish(const std::shared_ptr<Punish>& item);
  // Whether the followed branch carries a punishment with this evidence.
  bool punished(const utils::h256& evidence);
  // The head of the branch the node follows.
  utils::h256 followedHead() const EXCLUDES(headMutex);

  // The number at the start of the facade's, the ledger's and the engine's
  // log lines (the node's TCP port): sets all three.
  void setLabel(uint16_t value);

  Ledger& ledger() const { return *ledgerPtr; }
  SealEngine& engine() const { return *enginePtr; }
  RoundStore& rounds() const { return *roundsPtr; }
  ItemIndex& items() const { return *itemsPtr; }
  Pool<Vote>& votePool() { return votes; }
  Pool<Transaction>& transactionPool() { return transactions; }
  Pool<Punish>& punishPool() { return punishes; }
  MissingParentChannel& missingParentChannel() { return missingParents; }
  // The key whose hash engine recomputes a block's hash (Block::hashMatches).
  const crypto::KeyFace* hashKey() const { return verifyKey; }

 private:
  // The steps of one acceptance. acceptLocked tells the caller what to push.
  Acceptance acceptLocked(const std::shared_ptr<Block>& block, bool verify,
                          db::Durability durability, bool* parentMissing) REQUIRES(acceptanceMutex);
  // The header seal with `verify` (a block whose hash matches but whose
  // signature fails is remembered), well-formedness without; the ERROR
  // seal line when it fails.
  bool headerSealHolds(const Block& block, bool verify) REQUIRES(acceptanceMutex);
  // Whether the stored block of this block's hash is listed at the height
  // this copy names: a copy of a stored hash is sealed only where it says
  // what the stored block says.
  bool storedWhereItSays(const Block& block) const;
  // Whether a missing parent is pushed to the block fetcher now: always for
  // a first refusal, for a remembered orphan once the gap since the last
  // signal has passed. Records the signal when it says yes.
  bool missingParentSignalDue(bool orphanAgain) REQUIRES(acceptanceMutex);
  // Whether the ledger holds kStoredVariants blocks of this block's
  // proposer at its height (VariantBound).
  bool boundReached(const Block& block) const;
  // Remembers a variant refused for the bound, with its record over its
  // stored parent; one INFO line (rate-limited).
  void refuseVariant(const Block& block) REQUIRES(acceptanceMutex);
  // Remembers a variant (or a child of one that is one more variant) with
  // its record, and keeps the record in the round store's memory.
  void rememberVariant(const Block& block, const RoundRecord& record) REQUIRES(acceptanceMutex);
  // An orphan's parent becomes wanted when it is a remembered variant and
  // the orphan a child that may pull it in, or when the orphan is wanted
  // itself; an orphan that is one more variant is remembered (VariantBound).
  void pullParent(const Block& child, bool wanted) REQUIRES(acceptanceMutex);
  // No item listed twice, none its branch carries, then every item seal
  // through the seal record; the ERROR line of the first that fails.
  bool itemsPass(const Block& block) REQUIRES(acceptanceMutex);
  // Whether the block carries an item that its branch carries within
  // ItemIndex::kCarriedHeights below it.
  bool carriesAgain(const Block& block) REQUIRES(acceptanceMutex);
  // Whether every item seal of the block holds (SealCheckers).
  bool allSealsHold(const Block& block) REQUIRES(acceptanceMutex);
  // Puts a refused own block's items back into the pools, except those a
  // stored block carries (Pool::restore).
  void restoreItems(const Block& block) const REQUIRES(acceptanceMutex);
  // After a block is stored: the followed head moves, the pools follow it
  // (see the top comment).
  void followLocked(const std::shared_ptr<Block>& block, bool own) REQUIRES(acceptanceMutex);
  // The followed branch moved from `from` to `to`, not by one child.
  void switchBranchLocked(const utils::h256& from, const utils::h256& to) REQUIRES(acceptanceMutex);
  template <class Item>
  bool admit(const std::shared_ptr<Item>& item, Pool<Item>& pool);
  // Whether admit passes the item on to its pool (not null, not too old,
  // not carried by the branch whose head is `head`).
  bool admissible(const BlockbodyMeta* item, const utils::h256& head) const;
  // The hash of the first readable block at the highest index.
  utils::h256 readHead() const;
  // Indexes the items of the blocks of the branch that ends with `from`
  // within the item index's window: at start, the followed branch's blocks
  // from before the restart, so that no item they carry is pooled or
  // proposed again.
  void indexBranch(const utils::h256& from);

  std::atomic<uint16_t> label{0};
  crypto::KeyFace* const verifyKey;
  // The engine's clock, which spaces the missing-parent signals of orphans
  // that come again.
  const std::shared_ptr<const Clock> clock;
  MissingParentChannel missingParents;
  // Before the pools, which check seals through it.
  SealRecord sealRecord;
  SealCheckers sealCheckers{SealCheckers::defaultHelpers()};
  // The transaction thread's own, fewer: blocks never wait for them.
  SealCheckers transactionCheckers{std::min<std::size_t>(SealCheckers::defaultHelpers(), 3)};
  BlockRecord refusedBlocks{kRefusedBlockLimit};
  BlockRecord orphanBlocks{kOrphanBlockLimit};
  VariantBound variants GUARDED_BY(acceptanceMutex);
  // const methods erase from the pools: they are shared state, not ours.
  mutable Pool<Vote> votes;
  mutable Pool<Transaction> transactions;
  mutable Pool<Punish> punishes;
  std::unique_ptr<Ledger> ledgerPtr;
  std::unique_ptr<RoundStore> roundsPtr;
  std::unique_ptr<ItemIndex> itemsPtr;
  std::unique_ptr<SealEngine> enginePtr;
  // Held for a whole acceptance. First in the lock order: the other locks of
  // core are taken under it (an order between objects, which the analysis
  // does not check).
  utils::Mutex acceptanceMutex;
  // When the last missing parent was pushed (nanoseconds by `clock`).
  int64_t lastMissingParentSignal GUARDED_BY(acceptanceMutex) = 0;
  // The refusal lines of peers' blocks: a peer sends as many bad blocks as
  // it likes, the log takes a bounded number of lines a minute.
  mutable utils::LogLimit refusedLines{"refused block", utils::LogLimit::defaultOverall};
  // A leaf lock.
  mutable utils::Mutex headMutex ACQUIRED_AFTER(acceptanceMutex);
  utils::h256 head GUARDED_BY(headMutex);
};

}  // namespace core
}  // namespace dev
