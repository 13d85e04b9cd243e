// RoundStore: the rounds as a function of the branch. For any stored block P
// it tells the round of a height above P on the branch that ends with P (its
// lower bound and proposers), from P's round record and those of at most six
// earlier blocks; so the rounds are the same on every node that holds that
// branch, whatever its starts, stops and synchronisations, and no question
// reads more than a few records.
//
// The rules, for round r (the genesis block stands alone in round 0, round 1
// begins above height 1, and each round is as long as its proposer list):
//   - round 1: every genesis voter, one vote per key (the lowest number, at
//     the key's first place), in genesis order;
//   - after kEmptyRounds rounds in a row without a block on the branch, every
//     other round (the first, the third, ...) is the genesis round: the
//     genesis voters in ballot order, at most kMaxProposers; a network with
//     one live genesis voter thus makes blocks again after a bounded wait;
//   - otherwise the ballots of round r - 5 on the branch, or of the nearest
//     earlier round that has any, down to the genesis block's.
// Beyond the genesis rounds' start the rounds repeat in pairs, so the round
// of a height far above P costs a division, not a walk.
//
// Records are written into `records` as blocks are stored (record) and read
// back through a small cache; a record that is missing or does not decode is
// rebuilt from the blocks (walking back to the nearest block with a good
// record, then up again index by index in batches of kRebuildBatch
// indices, so a rebuild holds one header, one index's records and one batch
// whatever the chain's length), never trusted blindly.
//
// Threads: every operation may be called from any thread; no lock is held
// while the ledger or the records database is read, so a rebuild holds up
// nobody. Neither copyable nor movable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <unordered_map>

#include "core/Block.h"
#include "core/Ledger.h"
#include "core/Round.h"
#include "core/RoundRecord.h"
#include "db/DatabaseFace.h"
#include "utils/Mutex.h"
#include "utils/bytes.h"

namespace dev {
namespace core {

class RoundStore {
 public:
  // Rounds in a row without a block after which the genesis rounds begin:
  // five, so that a round whose proposers are all away is not enough, and a
  // network comes back within a few rounds once every proposer it last chose
  // is gone.
  static constexpr uint64_t kEmptyRounds = 5;
  // Decoded records kept in memory: the heads, their recent ancestors and the
  // blocks their votes came from (a few rounds' worth on several branches).
  static constexpr std::size_t kCachedRecords = 4096;
  // Block indices a rebuild writes in one commit. The records of a batch are read
  // back from the cache until it is committed, so a batch stays well below
  // the cache's size.
  static constexpr uint64_t kRebuildBatch = 512;

  // `ledger` and `records` outlive the store; `genesis` is the chain's
  // genesis block (with its votes). A genesis block without votes (which
  // the genesis reader refuses first) is a failed CHECK: such a chain has
  // no proposers.
  RoundStore(const Ledger* ledger, db::DatabaseFace* records, const Block& genesis);
  RoundStore(const RoundStore&) = delete;
  RoundStore& operator=(const RoundStore&) = delete;

  // The round of `height` on the branch that ends with the stored block
  // `parent`. None when `height` is not above the parent's, or the parent's
  // record cannot be made (the parent or an ancestor is not readable).
  std::optional<Round> roundAfter(const utils::h256& parent, uint64_t height);
  // The round of the stored block itself; none as above.
  std::optional<Round> roundOf(const utils::h256& block);
  // Writes the record of a block just stored (its parent is stored).
  void record(const Block& block);
  // The record of a stored block, rebuilt and written when it is missing or
  // damaged; none when the block or an ancestor is not readable.
  std::optional<RoundRecord> recordOf(const utils::h256& block);

  // The record a block would have on the branch of its parent, whose
  // record is `parent` (the block is not stored, nothing is written); none
  // when an earlier round's votes cannot be read.
  std::optional<RoundRecord> recordOver(const utils::h256& parentHash, const RoundRecord& parent,
                                        const Block& block) {
    return childRecord(parentHash, parent, block);
  }
  // Keeps in memory only the record of a block that is not stored (a
  // variant past the bound), so that the rounds above its children can be
  // told before it is; the record is written when the block is stored.
  void keepUnstored(const utils::h256& block, const RoundRecord& record) {
    keep(block, record, false);
  }
  // The round of `height` on the branch whose last block has the record
  // `last` (stored or not); none as for recordOver, or when `height` is
  // below that block's.
  std::optional<Round> roundOver(const RoundRecord& last, uint64_t height) {
    return roundAbove(last, height);
  }

  // Round 1's proposers (genesis order) and the genesis round's.
  const Ballots& roundOne() const { return firstRound; }
  const Ballots& genesisRound() const { return genesisBallots; }

 private:
  struct Source {
    uint64_t round;
    Ballots ballots;
  };
  using Sources = std::vector<Source>;  // newest first, the last one round 0
  // The records made at one index of a rebuild, in storage order.
  using Level = std::vector<std::pair<utils::h256, RoundRecord>>;

  // The cache's lookup and insertion; the record from the cache or the
  // records database; a record rebuilt from the ledger's blocks.
  std::optional<RoundRecord> cached(const utils::h256& block) EXCLUDES(cacheMutex);
  std::optional<RoundRecord> stored(const utils::h256& block) EXCLUDES(cacheMutex);
  void keep(const utils::h256& block, const RoundRecord& record, bool write) EXCLUDES(cacheMutex);
  std::optional<RoundRecord> rebuild(const utils::h256& block) EXCLUDES(cacheMutex);
  // The records of the blocks with that index whose parents have one (in
  // `below`, the index under it, or stored), added to `batch`.
  Level rebuildIndex(uint64_t index, const Level& below, db::WriteBatchFace* batch)
      EXCLUDES(cacheMutex);
  // The record of `block`, a child of the block whose record is `parent`.
  std::optional<RoundRecord> childRecord(const utils::h256& parentHash, const RoundRecord& parent,
                                         const Block& block);
  // The rounds' votes that the rounds from `from.round` on may take.
  std::optional<Sources> sourcesOf(const RoundRecord& from);
  std::optional<Round> roundAbove(const RoundRecord& parent, uint64_t height);
  // The proposers of round r when the last block before it is in round
  // `prior`.
  const Ballots& proposersOf(uint64_t r, uint64_t prior, const Sources& sources) const;

  const Ledger* const ledger;
  db::DatabaseFace* const records;
  const utils::h256 genesisHash;
  Ballots firstRound;
  Ballots genesisBallots;
  RoundRecord genesisRecord;

  // A leaf lock: no other lock is taken under it.
  utils::Mutex cacheMutex;
  // Most recent first.
  std::list<std::pair<utils::h256, RoundRecord>> recent GUARDED_BY(cacheMutex);
  std::unordered_map<utils::h256, decltype(recent)::iterator, utils::h256_hash> byHash
      GUARDED_BY(cacheMutex);
};

}  // namespace core
}  // namespace dev
