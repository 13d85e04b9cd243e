#include "core/ItemIndex.h"

#include <algorithm>

#include "core/saturating.h"
#include "crypto/sha256.h"

namespace dev {
namespace core {

namespace {

// Branch sets kept: the heads the node follows and proposes on, with room
// for a few rivals.
constexpr std::size_t kCachedBranches = 8;

}  // namespace

utils::h256 evidenceKey(const Punish& punish) {
  std::vector<std::string> hashes;
  for (const auto& entry : punish.getEvidence()) hashes.push_back(entry.first.toRaw());
  std::sort(hashes.begin(), hashes.end());
  std::string joined;
  for (const auto& hash : hashes) joined += hash;
  return crypto::sha256(joined.data(), joined.size());
}

ItemIndex::ItemIndex(const Ledger* ledger, uint64_t slotSeconds, std::shared_ptr<const Clock> clock)
    : ledger(ledger),
      clock(std::move(clock)),
      windowSeconds(std::max(kMinWindowSeconds, kWindowSlots * slotSeconds)),
      marginSeconds(slotSeconds) {}

uint64_t ItemIndex::keepFromLocked(uint64_t now) const {
  return std::max(saturatingSub(now, windowSeconds + marginSeconds), prunedUpTo);
}

bool ItemIndex::covers(uint64_t timestamp) const {
  const uint64_t now = clock->nowSeconds();
  utils::MutexLock lock(indexMutex);
  return timestamp >= keepFromLocked(now);
}

bool ItemIndex::tooOld(uint64_t timestamp) const {
  const uint64_t now = clock->nowSeconds();
  utils::MutexLock lock(indexMutex);
  // An item stamped after its block by more than the margin is a hostile
  // proposer's; an honest one is stamped before the block that carries it.
  return timestamp < saturatingAdd(keepFromLocked(now), marginSeconds);
}

void ItemIndex::add(const Block& block) {
  const uint64_t now = clock->nowSeconds();
  const uint64_t stamped = block.getHeader()->getTimestamp();
  Indexed entry{block.getHeader()->getHash(), {}, {}};
  for (const auto& item : block.getTransactions()) entry.items.push_back(item->getHash());
  for (const auto& item : block.getVotes()) entry.items.push_back(item->getHash());
  for (const auto& item : block.getPunishes()) {
    entry.items.push_back(item->getHash());
    entry.evidence.push_back(evidenceKey(*item));
  }
  utils::MutexLock lock(indexMutex);
  if (stamped < keepFromLocked(now)) return;
  for (const auto& hash : entry.items) itemCarriers[hash].push_back(entry.block);
  for (const auto& key : entry.evidence) evidenceCarriers[key].push_back(entry.block);
  itemCount += entry.items.size();
  byTimestamp.emplace(stamped, std::move(entry));
  pruneLocked(now);
}

void ItemIndex::forget(Carriers& carriers, const utils::h256& key, const utils::h256& block) {
  const auto found = carriers.find(key);
  if (found == carriers.end()) return;
  auto& blocks = found->second;
  blocks.erase(std::remove(blocks.begin(), blocks.end(), block), blocks.end());
  if (blocks.empty()) carriers.erase(found);
}

void ItemIndex::pruneLocked(uint64_t now) {
  while (!byTimestamp.empty()) {
    const auto oldest = byTimestamp.begin();
    const bool expired = oldest->first < keepFromLocked(now);
    const bool overfull = itemCount > kMaxItems && byTimestamp.size() > 1;
    if (!expired && !overfull) break;
    if (!expired) prunedUpTo = std::max(prunedUpTo, oldest->first + 1);
    for (const auto& hash : oldest->second.items) forget(itemCarriers, hash, oldest->second.block);
    for (const auto& key : oldest->second.evidence)
      forget(evidenceCarriers, key, oldest->second.block);
    itemCount -= oldest->second.items.size();
    byTimestamp.erase(oldest);
  }
}

const ItemIndex::BranchSet& ItemIndex::branchLocked(const utils::h256& head) {
  for (auto it = branches.begin(); it != branches.end(); ++it) {
    if (it->first != head) continue;
    branches.splice(branches.begin(), branches, it);
    return branches.front().second;
  }
  // Back along the branch to a block older than the window, or to a head
  // whose set is known (its blocks are this branch's too).
  const uint64_t keepFrom = keepFromLocked(clock->nowSeconds());
  BranchSet blocks;
  utils::h256 at = head;
  for (;;) {
    const auto known = std::find_if(branches.begin(), branches.end(),
                                    [&](const auto& b) { return b.first == at; });
    if (known != branches.end()) {
      blocks.insert(known->second.begin(), known->second.end());
      break;
    }
    const auto header = ledger->getHeader(at);
    if (!header || header->getTimestamp() < keepFrom) break;
    blocks.insert(at);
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
  if (found == carriers.end()) return false;
  const BranchSet& branch = branchLocked(head);
  return std::any_of(found->second.begin(), found->second.end(),
                     [&](const utils::h256& block) { return branch.count(block) != 0; });
}

bool ItemIndex::carries(const utils::h256& head, const utils::h256& item) {
  utils::MutexLock lock(indexMutex);
  return carriedLocked(itemCarriers, head, item);
}

bool ItemIndex::carriesEvidence(const utils::h256& head, const utils::h256& evidence) {
  utils::MutexLock lock(indexMutex);
  return carriedLocked(evidenceCarriers, head, evidence);
}

}  // namespace core
}  // namespace dev
