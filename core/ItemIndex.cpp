/*
 * Remembers which recent blocks carry which items and punish evidence, and answers whether a
 * branch already carries one. add() files a block under the hash of each item; a query looks up
 * the carriers of a hash and checks them against the set of blocks on the branch, which
 * branchLocked builds from ledger headers. Blocks leave when they fall out of both the time window
 * and the height span, or when too many items are held. One mutex guards all of this, and methods
 * whose names end in Locked expect it to be held.
 */
#include "core/ItemIndex.h"

#include <algorithm>
#include <iterator>
#include <unordered_set>

#include "core/saturating.h"
#include "crypto/sha256.h"

namespace dev {
namespace core {

namespace {

// Branch sets kept: the heads the node follows and proposes on, with room
// for a few rivals.
constexpr std::size_t kCachedBranches = 8;

}  // namespace

// The hashes are sorted first, so two punishes that list the same evidence as A, B and as B, A get
// the same key.
utils::h256 evidenceKey(const Punish& punish) {
  std::vector<std::string> hashes;
  for (const auto& entry : punish.getEvidence()) hashes.push_back(entry.first.toRaw());
  std::sort(hashes.begin(), hashes.end());
  std::string joined;
  for (const auto& hash : hashes) joined += hash;
  return crypto::sha256(joined.data(), joined.size());
}

std::vector<utils::h256> itemHashes(const Block& block) {
  std::vector<utils::h256> hashes;
  hashes.reserve(block.getTransactions().size() + block.getVotes().size() +
                 block.getPunishes().size());
  for (const auto& item : block.getTransactions()) hashes.push_back(item->getHash());
  for (const auto& item : block.getVotes()) hashes.push_back(item->getHash());
  for (const auto& item : block.getPunishes()) hashes.push_back(item->getHash());
  return hashes;
}

// The window is counted in slots but has a lower bound in seconds, so very short slots do not
// shrink it below that. The margin is one slot. The ledger is held as a plain pointer and must
// outlive the index.
ItemIndex::ItemIndex(const Ledger* ledger, uint64_t slotSeconds, std::shared_ptr<const Clock> clock)
    : ledger(ledger),
      clock(std::move(clock)),
      windowSeconds(std::max(kMinWindowSeconds, kWindowSlots * slotSeconds)),
      marginSeconds(slotSeconds) {}

// The oldest stamp still kept by time. With now at 1000, a window of 600 and a margin of 10 it is
// 390, unless blocks were dropped for count: then prunedUpTo may be higher and wins.
uint64_t ItemIndex::keepFromLocked(uint64_t now) const {
  return std::max(saturatingSub(now, windowSeconds + marginSeconds), prunedUpTo);
}

// Either condition is enough. The height rule holds blocks near the top even when the chain has
// stalled and their stamps are old. If kCarriedHeights were 5 and top 20, height 15 would stay by
// this rule and 14 would not.
bool ItemIndex::keptLocked(const Place& place, uint64_t top, uint64_t now) const {
  return place.stamp >= keepFromLocked(now) || saturatingAdd(place.height, kCarriedHeights) >= top;
}

// Applies the keeping rule to the given numbers without looking for an entry, so true does not
// prove that the block was ever added.
bool ItemIndex::covers(uint64_t height, uint64_t timestamp) const {
  const uint64_t now = clock->nowSeconds();
  utils::MutexLock lock(indexMutex);
  return keptLocked(Place{height, timestamp}, leadHeight, now);
}

// Only time counts here, not height. With now at 1000, a window of 600 and a margin of 10, the
// boundary is 390 + 10, so an item stamped 399 is too old and one stamped 400 is not.
bool ItemIndex::tooOld(uint64_t timestamp) const {
  const uint64_t now = clock->nowSeconds();
  utils::MutexLock lock(indexMutex);
  // An item stamped after its block by more than the margin is a hostile
  // proposer's; an honest one is stamped before the block that carries it.
  return timestamp < saturatingAdd(keepFromLocked(now), marginSeconds);
}

void ItemIndex::add(const Block& block) {
  const uint64_t now = clock->nowSeconds();
  const utils::h256& hash = block.getHeader()->getHash();
  // The entry, including the hashing of evidence, is prepared before the mutex is taken, which
  // keeps the locked part short.
  Indexed entry{Place{block.getHeight(), block.getHeader()->getTimestamp()}, itemHashes(block), {}};
  for (const auto& item : block.getPunishes()) entry.evidence.push_back(evidenceKey(*item));
  utils::MutexLock lock(indexMutex);
  if (entries.count(hash) != 0) return;
  // The lead follows the highest index, not the greatest height. It is updated before the keeping
  // test below, so that test already measures against the new lead.
  if (block.getIndex() > leadIndex || entries.empty()) {
    leadIndex = block.getIndex();
    leadHeight = block.getHeight();
  }
  if (!keptLocked(entry.place, leadHeight, now)) return;
  for (const auto& item : entry.items) itemCarriers[item].push_back(hash);
  for (const auto& key : entry.evidence) evidenceCarriers[key].push_back(hash);
  itemCount += entry.items.size();
  // The stamp is read here, before the entry is moved into the map on the next line.
  byTimestamp.emplace(entry.place.stamp, hash);
  entries.emplace(hash, std::move(entry));
  pruneLocked(now);
}

void ItemIndex::forget(Carriers& carriers, const utils::h256& key, const utils::h256& block) {
  const auto found = carriers.find(key);
  if (found == carriers.end()) return;
  auto& blocks = found->second;
  // Removes every occurrence, so a hash listed twice in one block is cleared by the first call and
  // the second finds nothing more to remove. Empty lists are erased, which means a key that is
  // present has at least one carrier.
  blocks.erase(std::remove(blocks.begin(), blocks.end(), block), blocks.end());
  if (blocks.empty()) carriers.erase(found);
}

// The iterator must point into byTimestamp, which holds the same blocks as entries. The carriers
// are cleared first because their keys and the block hash are read from the entry that is erased
// afterwards.
void ItemIndex::eraseLocked(std::multimap<uint64_t, utils::h256>::iterator at) {
  const auto found = entries.find(at->second);
  for (const auto& hash : found->second.items) forget(itemCarriers, hash, found->first);
  for (const auto& key : found->second.evidence) forget(evidenceCarriers, key, found->first);
  itemCount -= found->second.items.size();
  entries.erase(found);
  byTimestamp.erase(at);
}

void ItemIndex::pruneLocked(uint64_t now) {
  // The oldest stamps first; a block the span of the highest holds stays.
  const uint64_t keepFrom = keepFromLocked(now);
  for (auto at = byTimestamp.begin(); at != byTimestamp.end() && at->first < keepFrom;) {
    // The successor is taken first because eraseLocked invalidates the current iterator.
    const auto next = std::next(at);
    if (!keptLocked(entries.at(at->second).place, leadHeight, now)) eraseLocked(at);
    at = next;
  }
  // Past the count bound the oldest leave, whatever holds them: the rule
  // then reads them back from the ledger.
  while (itemCount > kMaxItems && byTimestamp.size() > 1) {
    const auto oldest = byTimestamp.begin();
    // Dropping a block stamped 500 raises the boundary to 501, so other blocks with that stamp no
    // longer count as kept by time. The boundary never goes down again. The last remaining block
    // stays even if it exceeds the bound alone.
    prunedUpTo = std::max(prunedUpTo, oldest->first + 1);
    eraseLocked(oldest);
  }
}

const ItemIndex::BranchSet& ItemIndex::branchLocked(const utils::h256& head) {
  for (auto it = branches.begin(); it != branches.end(); ++it) {
    if (it->first != head) continue;
    // Moves the set to the front without copying it, so the list stays ordered by last use and the
    // least recently used set is the one dropped. The returned reference is good only while the
    // mutex is held.
    branches.splice(branches.begin(), branches, it);
    return branches.front().second;
  }
  // Back along the branch while its blocks are kept, or to a head whose set
  // is known (its blocks are this branch's too, as far as they are kept).
  // Stamps and heights fall along a branch: the first block not kept ends it.
  const uint64_t now = clock->nowSeconds();
  BranchSet blocks;
  uint64_t top = 0;
  utils::h256 at = head;
  for (;;) {
    const auto known = std::find_if(branches.begin(), branches.end(),
                                    [&](const auto& b) { return b.first == at; });
    if (known != branches.end()) {
      // For a head at height 12 whose parent's set is cached, one header is read and the rest is
      // copied from that set, filtered again because the span now ends at the new head.
      for (const auto& block : known->second)
        if (keptLocked(block.second, top, now)) blocks.insert(block);
      break;
    }
    const auto header = ledger->getHeader(at);
    if (!header) break;
    const Place place{header->getHeight(), header->getTimestamp()};
    // True only for the head itself, so the span is measured from this branch's own top and not
    // from the index's lead.
    if (blocks.empty()) top = place.height;
    if (!keptLocked(place, top, now)) break;
    blocks.emplace(at, place);
    if (header->getHeight() <= 1) break;
    at = header->getParentHash();
  }
  branches.emplace_front(head, std::move(blocks));
  if (branches.size() > kCachedBranches) branches.pop_back();
  return branches.front().second;
}

bool ItemIndex::carriedLocked(const Carriers& carriers, const utils::h256& head,
                              const utils::h256& key) {
  const auto found = carriers.find(key);
  // An item without carriers is answered here, without walking the branch.
  if (found == carriers.end()) return false;
  const BranchSet& branch = branchLocked(head);
  return std::any_of(found->second.begin(), found->second.end(),
                     [&](const utils::h256& block) { return branch.count(block) != 0; });
}

std::vector<utils::h256> ItemIndex::carriedBelow(const utils::h256& parent, uint64_t height,
                                                 const std::vector<utils::h256>& items) {
  // The lowest height that still counts for a block to be placed at `height`. If kCarriedHeights
  // were 5, height 20 would give a floor of 15, and a block at 15 is included.
  const uint64_t floor = saturatingSub(height, kCarriedHeights);
  utils::MutexLock lock(indexMutex);
  const BranchSet& branch = branchLocked(parent);
  // The span's blocks the index does not hold (a deep fork, a burst past
  // the count bound), read back.
  std::unordered_set<utils::h256, utils::h256_hash> unindexed;
  for (const auto& block : branch) {
    if (block.second.height < floor || entries.count(block.first) != 0) continue;
    const auto stored = ledger->getBlock(block.first);
    if (!stored) continue;
    for (const auto& hash : itemHashes(*stored)) unindexed.insert(hash);
  }
  const auto inSpan = [&](const utils::h256& block) {
    const auto found = branch.find(block);
    return found != branch.end() && found->second.height >= floor;
  };
  // The result keeps the order of the items passed in. An item counts as carried if either a block
  // read back or an indexed block within the span holds it.
  std::vector<utils::h256> carried;
  for (const auto& item : items) {
    const auto found = itemCarriers.find(item);
    if (unindexed.count(item) != 0 ||
        (found != itemCarriers.end() &&
         std::any_of(found->second.begin(), found->second.end(), inSpan)))
      carried.push_back(item);
  }
  return carried;
}

// Unlike carriedBelow, this applies no height floor and reads no block bodies back: only carriers
// held in the index count.
bool ItemIndex::carries(const utils::h256& head, const utils::h256& item) {
  utils::MutexLock lock(indexMutex);
  return carriedLocked(itemCarriers, head, item);
}

// Expects a key made by evidenceKey, not the punish's own hash, so it also matches a different
// punish built on the same evidence.
bool ItemIndex::carriesEvidence(const utils::h256& head, const utils::h256& evidence) {
  utils::MutexLock lock(indexMutex);
  return carriedLocked(evidenceCarriers, head, evidence);
}

}  // namespace core
}  // namespace dev
