// The pools follow the branch the node follows: what an accepted block, a
// change of branch and an item offered to a pool do to them.
#include <glog/logging.h>

#include "core/Blockchain.h"
#include "core/Punish.h"
#include "core/Transaction.h"
#include "core/Vote.h"
#include "core/blockSpace.h"

namespace dev {
namespace core {

namespace {

// A change of branch reads back at most this many blocks on each side:
// deeper rival branches are not seen in a network in step, and a switch
// deeper than that gives back nothing (one ERROR line).
constexpr uint64_t kMaxSwitchDepth = 1024;

}  // namespace

utils::h256 Blockchain::readHead() const {
  const Ledger::Headers heads = ledgerPtr->getMaxIndexHeaders();
  return heads.empty() ? utils::h256() : heads.front()->getHash();
}

void Blockchain::indexBranch(const utils::h256& from) {
  // Down the branch while the index keeps its blocks (the first added sets
  // the height they are kept by); the genesis block is indexed already.
  for (auto block = ledgerPtr->getBlock(from);
       block && block->getHeight() > 1 &&
       itemsPtr->covers(block->getHeight(), block->getHeader()->getTimestamp());
       block = ledgerPtr->getBlock(block->getHeader()->getParentHash()))
    itemsPtr->add(*block);
}

utils::h256 Blockchain::followedHead() const {
  utils::MutexLock lock(headMutex);
  return head;
}

void Blockchain::followLocked(const std::shared_ptr<Block>& block, bool own) {
  const utils::h256 before = followedHead();
  const utils::h256 after = readHead();
  {
    utils::MutexLock lock(headMutex);
    head = after;
  }
  if (after == before) {
    // Off the followed branch: nothing leaves the pools, and the node's own
    // block there gives its items back.
    if (own) restoreItems(*block);
    return;
  }
  if (block->getHeader()->getHash() != after || block->getHeader()->getParentHash() != before) {
    switchBranchLocked(before, after);
    return;
  }
  // Also for the node's own block: its items are out of the pools already,
  // but a copy received since must not go into another block, and the pools
  // learn that the items they handed out are stored.
  removeDuplicateVotes(block);
  removeDuplicateTransactions(block);
  removeDuplicatePunishes(block);
}

void Blockchain::switchBranchLocked(const utils::h256& from, const utils::h256& to) {
  // Both sides back to the block they share, by index.
  std::vector<std::shared_ptr<Block>> left, taken;
  std::shared_ptr<Block> a = ledgerPtr->getBlock(from), b = ledgerPtr->getBlock(to);
  for (uint64_t steps = 0; a && b && a->getHeader()->getHash() != b->getHeader()->getHash();
       ++steps) {
    if (steps > 2 * kMaxSwitchDepth) {
      LOG(ERROR) << label.load() << " The followed branch changed more than " << kMaxSwitchDepth
                 << " blocks deep; the pools stay as they are";
      return;
    }
    const bool stepA = a->getIndex() >= b->getIndex();
    const bool stepB = b->getIndex() >= a->getIndex();
    if (stepA) {
      left.push_back(a);
      a = ledgerPtr->getBlock(a->getHeader()->getParentHash());
    }
    if (stepB) {
      taken.push_back(b);
      b = ledgerPtr->getBlock(b->getHeader()->getParentHash());
    }
  }
  for (const auto& block : taken) {
    removeDuplicateVotes(block);
    removeDuplicateTransactions(block);
    removeDuplicatePunishes(block);
  }
  // What the branch left carries and the new one does not goes back.
  const auto keep = [&](const auto& list) {
    std::decay_t<decltype(list)> back;
    for (const auto& item : list)
      if (item && !itemsPtr->tooOld(item->getTimestamp()) &&
          !itemsPtr->carries(to, item->getHash()))
        back.push_back(item);
    return back;
  };
  for (const auto& block : left) {
    transactions.readd(keep(block->getTransactions()));
    votes.readd(keep(block->getVotes()));
    punishes.readd(keep(block->getPunishes()));
  }
}

bool Blockchain::admissible(const BlockbodyMeta* item, const utils::h256& head) const {
  return item && !itemsPtr->tooOld(item->getTimestamp()) &&
         !itemsPtr->carries(head, item->getHash());
}

template <class Item>
bool Blockchain::admit(const std::shared_ptr<Item>& item, Pool<Item>& pool) {
  return admissible(item.get(), followedHead()) && pool.add(item);
}

void Blockchain::checkTransactionSeals(const std::vector<std::shared_ptr<Transaction>>& items) {
  std::vector<const BlockbodyMeta*> checked;
  checked.reserve(items.size());
  const utils::h256 head = followedHead();
  // The cheap refusals of admit and Pool::add first: what they refuse is
  // never checked.
  for (const auto& item : items) {
    if (admissible(item.get(), head) && item->wellFormed() &&
        fitsEmptyBlock(item->encodedSize(true)))
      checked.push_back(item.get());
  }
  transactionCheckers.allHold(checked, sealRecord, verifyKey);
}

bool Blockchain::addTransaction(const std::shared_ptr<Transaction>& item) {
  return admit(item, transactions);
}

bool Blockchain::addVote(const std::shared_ptr<Vote>& item) {
  return admit(item, votes);
}

bool Blockchain::addPunish(const std::shared_ptr<Punish>& item) {
  if (item && punished(evidenceKey(*item))) return false;
  return admit(item, punishes);
}

bool Blockchain::punished(const utils::h256& evidence) {
  return itemsPtr->carriesEvidence(followedHead(), evidence);
}

}  // namespace core
}  // namespace dev
