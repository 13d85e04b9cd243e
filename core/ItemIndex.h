// ItemIndex: which recent blocks carry which items, so that an item a branch
// already carries is neither pooled nor proposed again on it, a block that
// carries one again is refused, and a punishment's evidence is punished
// once per branch.
//
// The index keeps a block while it is stamped within window() + clock
// margin of now, or while its height lies within kCarriedHeights of the
// height of the block with the highest index added (the span the
// acceptance rule reads). An item stamped earlier than the window cannot
// be told apart from a replay of one whose block has left the index, so it
// is not pooled at all (tooOld); a pooled item that ages past it without
// being carried is dropped at the next proposal. The index is also bounded
// by the number of items it holds (kMaxItems): when a burst passes it, the
// oldest blocks leave early and the window shrinks with them; the rule's
// answer stays exact, reading such blocks back from the ledger.
//
// Called by the blockchain facade (add and the acceptance rule, under its
// acceptance lock), by the pools' feeders (through the facade) and by the
// block proposal.
//
// Threads: any thread may call any operation; each holds the index's mutex
// for its whole run. Neither copyable nor movable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/Block.h"
#include "core/Clock.h"
#include "core/Ledger.h"
#include "core/Punish.h"
#include "utils/Mutex.h"
#include "utils/bytes.h"

namespace dev {
namespace core {

// What identifies a punishment's evidence, whoever made it and when: the
// two blocks' hashes in byte order.
utils::h256 evidenceKey(const Punish& punish);

// The hashes of the block's items: transactions, then votes, then
// punishments, each in its list's order.
std::vector<utils::h256> itemHashes(const Block& block);

class ItemIndex {
 public:
  // The window covers this many slots, and at least kMinWindowSeconds: far
  // more than an honest item waits for a block in a network in step.
  static constexpr uint64_t kWindowSlots = 128;
  static constexpr uint64_t kMinWindowSeconds = 120;
  // At most this many items are indexed (about 100 bytes each): a window of
  // full one-second blocks.
  static constexpr std::size_t kMaxItems = 1u << 20;
  // A block may not carry an item that a block of its own branch at most
  // this many heights (slots) below it carries, the genesis block included.
  static constexpr uint64_t kCarriedHeights = kWindowSlots;

  ItemIndex(const Ledger* ledger, uint64_t slotSeconds, std::shared_ptr<const Clock> clock);
  ItemIndex(const ItemIndex&) = delete;
  ItemIndex& operator=(const ItemIndex&) = delete;

  // Indexes a stored block's items (nothing for a block that the index
  // would not keep).
  void add(const Block& block) EXCLUDES(indexMutex);
  // Whether add keeps a block of that height and stamp now.
  bool covers(uint64_t height, uint64_t timestamp) const EXCLUDES(indexMutex);
  // Whether an item stamped `timestamp` is older than the index can tell.
  bool tooOld(uint64_t timestamp) const EXCLUDES(indexMutex);
  // Whether the branch that ends with `head` carries an item of that hash,
  // or a punishment with that evidence key, within the window.
  bool carries(const utils::h256& head, const utils::h256& item) EXCLUDES(indexMutex);
  bool carriesEvidence(const utils::h256& head, const utils::h256& evidence) EXCLUDES(indexMutex);
  // Those of `items` that a block of `height` on `parent` may not carry:
  // the ones a block of the branch that ends with `parent`, at a height of
  // at least height - kCarriedHeights, carries. Exact whatever the index
  // holds: a block of that span it does not hold is read from the ledger
  // (one that the ledger lacks carries nothing).
  std::vector<utils::h256> carriedBelow(const utils::h256& parent, uint64_t height,
                                        const std::vector<utils::h256>& items) EXCLUDES(indexMutex);
  // The window in seconds.
  uint64_t window() const { return windowSeconds; }

 private:
  // Where a block of a branch lies.
  struct Place {
    uint64_t height;
    uint64_t stamp;
  };
  using BranchSet = std::unordered_map<utils::h256, Place, utils::h256_hash>;
  using Carriers = std::unordered_map<utils::h256, std::vector<utils::h256>, utils::h256_hash>;
  struct Indexed {
    Place place;
    std::vector<utils::h256> items;
    std::vector<utils::h256> evidence;
  };
  using Entries = std::unordered_map<utils::h256, Indexed, utils::h256_hash>;

  // The oldest timestamp of a block kept for its stamp.
  uint64_t keepFromLocked(uint64_t now) const REQUIRES(indexMutex);
  // Whether a block there is kept, by its stamp or by its height below `top`.
  bool keptLocked(const Place& place, uint64_t top, uint64_t now) const REQUIRES(indexMutex);
  void pruneLocked(uint64_t now) REQUIRES(indexMutex);
  void eraseLocked(std::multimap<uint64_t, utils::h256>::iterator at) REQUIRES(indexMutex);
  static void forget(Carriers& carriers, const utils::h256& key, const utils::h256& block);
  bool carriedLocked(const Carriers& carriers, const utils::h256& head, const utils::h256& key)
      REQUIRES(indexMutex);
  // The blocks of the branch that ends with `head` that the index would
  // keep were `head` the block with the highest index.
  const BranchSet& branchLocked(const utils::h256& head) REQUIRES(indexMutex);

  const Ledger* const ledger;
  const std::shared_ptr<const Clock> clock;
  const uint64_t windowSeconds;
  const uint64_t marginSeconds;  // clocks may differ by this much

  // Taken before the ledger's mutex (the branch walk reads headers), never
  // while a pool's mutex is held: an order between objects, which the
  // analysis does not check.
  mutable utils::Mutex indexMutex;
  // Block hash -> what it indexed; block timestamp -> block hash.
  Entries entries GUARDED_BY(indexMutex);
  std::multimap<uint64_t, utils::h256> byTimestamp GUARDED_BY(indexMutex);
  // The index and height of the block with the highest index added.
  uint64_t leadIndex GUARDED_BY(indexMutex) = 0;
  uint64_t leadHeight GUARDED_BY(indexMutex) = 0;
  Carriers itemCarriers GUARDED_BY(indexMutex);
  Carriers evidenceCarriers GUARDED_BY(indexMutex);
  std::size_t itemCount GUARDED_BY(indexMutex) = 0;
  // The newest timestamp of a block pruned for the count bound.
  uint64_t prunedUpTo GUARDED_BY(indexMutex) = 0;
  // Branch sets of the last few heads asked about, most recent first.
  std::list<std::pair<utils::h256, BranchSet>> branches GUARDED_BY(indexMutex);
};

}  // namespace core
}  // namespace dev
