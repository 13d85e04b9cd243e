// Pool: the items (transactions, votes or punishments) that wait until a
// block carries them, at most one per item hash. Instantiated for
// Transaction, Vote and Punish; the blockchain facade owns one of each.
//
// The client's threads add the items they receive or make; the block
// proposal takes items into the node's own block (and puts back those that
// no stored block carries when that block is refused); the acceptance of a
// block removes the items it carries. Pools are never saved: every start
// begins empty.
//
// A pool is bounded by the encoded size of its items, so a flood of validly
// sealed items cannot exhaust memory: an item that would pass the bound is
// refused with an ERROR line. An item that could never fit into a block
// this node proposes (core/blockSpace.h) is refused the same way, so every
// pooled item can leave with a proposal.
//
// Threads: any thread may call any operation; the pool's mutex is held only
// for the map operation itself, and seals are verified outside it. Neither
// copyable nor movable.
#pragma once

#include <cstddef>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/SealRecord.h"
#include "crypto/KeyFace.h"
#include "utils/LogLimit.h"
#include "utils/Mutex.h"
#include "utils/bytes.h"

namespace dev {
namespace core {

// A full block is at most about 10 MiB (the peer frame limit); 64 MiB of
// encoded items per pool keep several full blocks waiting while bounding
// the memory a pool can take.
constexpr std::size_t kPoolByteLimit = 64u << 20;

template <class Item>
class Pool {
 public:
  using ItemPtr = std::shared_ptr<Item>;
  using Items = std::vector<ItemPtr>;

  // `key` checks the seals of added items (not owned). `byteLimit` bounds
  // the encoded size of all pooled items together. With a `record` (not
  // owned), seals are checked through it: one entered there is not checked
  // again, and one that verifies is entered.
  explicit Pool(const crypto::KeyFace* key, std::size_t byteLimit = kPoolByteLimit,
                SealRecord* record = nullptr);
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Checks the item's size, then its seal (outside the lock), then stores
  // it under its hash, replacing an item with the same hash. False, nothing
  // stored, for a malformed item or a seal that does not verify (no log
  // line), an item too large for any proposed block (ERROR line, before the
  // seal is checked) or one that would pass the bound (ERROR line). Peers
  // choose how many items are refused: the two ERROR lines count against
  // the pool's log limit (utils/LogLimit.h).
  bool add(const ItemPtr& item) EXCLUDES(poolMutex);
  // Puts back items taken for the node's own block that was then refused,
  // without checking their seals again (they passed when first added): only
  // those that no block removed since they were taken, so an item that a
  // stored block carries is never pooled again. The bound applies.
  void restore(const Items& items) EXCLUDES(poolMutex);
  // Puts back the items of blocks that the node's branch has left, without
  // checking their seals again (they passed when their block was accepted).
  // The bound applies.
  void readd(const Items& items) EXCLUDES(poolMutex);
  // Erases the entry under that hash (nothing when there is none) and marks
  // a taken item of that hash as stored: a block carries it. Called for
  // every item of every accepted block.
  void remove(const utils::bytes<32>& hash) EXCLUDES(poolMutex);
  // Takes, in the map's iteration order, up to `maxCount` items whose block
  // entries (tag, length and sealed encoding) fit into `budget` bytes, and
  // erases exactly those; an item that does not fit is skipped and stays.
  // `budget` is reduced by what was taken. Each taken item is held as out
  // of the pool until its block is accepted (remove) or refused (restore).
  Items take(std::size_t maxCount, std::size_t& budget) EXCLUDES(poolMutex);

  // Whether an item with that hash is pooled.
  bool contains(const utils::bytes<32>& hash) const EXCLUDES(poolMutex);
  // The number of pooled items.
  std::size_t size() const EXCLUDES(poolMutex);
  // The encoded size of all pooled items.
  std::size_t byteSize() const EXCLUDES(poolMutex);
  // The key that checks the seals.
  const crypto::KeyFace* key() const { return sealKey; }

 private:
  struct Entry {
    ItemPtr item;
    std::size_t bytes;  // the item's sealed encoding
  };

  // Stores the item; false (ERROR line) when the bound would pass.
  bool insertLocked(const ItemPtr& item, std::size_t bytes) REQUIRES(poolMutex);

  const crypto::KeyFace* const sealKey;
  SealRecord* const sealRecord;
  const std::size_t byteLimit;
  // The refusal lines of this pool; it does not know the items' senders,
  // so the bound is the overall one alone.
  utils::LogLimit refusedLines{"pool", utils::LogLimit::defaultOverall};
  // Last in the lock order (an order between objects, which the analysis
  // does not check): only the log limit's leaf lock is taken under it.
  mutable utils::Mutex poolMutex;
  std::unordered_map<utils::bytes<32>, Entry, utils::h256_hash> map GUARDED_BY(poolMutex);
  std::size_t pooledBytes GUARDED_BY(poolMutex) = 0;
  // Hashes of items taken for the node's block that is not yet accepted or
  // refused: at most one block's items, as proposals run one at a time.
  std::unordered_set<utils::bytes<32>, utils::h256_hash> taken GUARDED_BY(poolMutex);
};

class Transaction;
class Vote;
class Punish;
extern template class Pool<Transaction>;
extern template class Pool<Vote>;
extern template class Pool<Punish>;

}  // namespace core
}  // namespace dev
