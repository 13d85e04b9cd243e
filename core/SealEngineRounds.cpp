// Rounds and their proposers: the part of the consensus engine that closes
// a round, takes the next round's proposers from the votes stored five
// rounds before, and rebuilds every round from the stored chain.

#include <algorithm>

#include <glog/logging.h>

#include "core/saturating.h"
#include "core/SealEngine.h"

namespace dev {
namespace core {

void SealEngine::startNewRound() {
  {
    std::lock_guard<std::mutex> lock(engineMutex);
    startNewRoundLocked();
  }
  signalNewRound();
}

void SealEngine::startNewRoundLocked(bool logged, const Branch* branch) {
  if (!proposerList.empty()) {
    boundaries.push_back(saturatingAdd(boundaries.back(), proposerList.size()));
    proposerList.clear();
  }
  // Round n takes the votes of round n - 5, or of the nearest earlier round
  // that has any; the search ends at the genesis block (a = 0), which the
  // constructor made sure holds votes. Rounds above the highest stored
  // height hold no block and are passed over unread: after a long stop
  // every new round would otherwise search all the empty ones again.
  const uint64_t n = boundaries.size();
  const uint64_t stored = ledger->ledgerHeight();
  const auto firstEmpty = std::lower_bound(boundaries.begin(), boundaries.end(), stored);
  const uint64_t highestFilled = static_cast<uint64_t>(firstEmpty - boundaries.begin()) + 1;
  for (uint64_t a = n >= 5 ? std::min(n - 4, highestFilled) : 0;; --a) {
    if (branch && a > 0) {
      uint64_t lower = 0, upper = 0;
      roundRangeLocked(a, &lower, &upper);
      // The branch is in ascending height: the round's blocks, newest first.
      auto end = std::upper_bound(branch->begin(), branch->end(), upper,
                                  [](uint64_t h, const BranchEntry& e) { return h < e.height; });
      for (auto it = end; it != branch->begin() && (it - 1)->height > lower; --it)
        for (const auto& vote : (it - 1)->votes) processVoteLocked(vote);
    } else {
      for (const auto& block : blocksAtRoundLocked(a, logged))
        if (block) processBlockVotesLocked(*block);
    }
    if (!proposerList.empty() || a == 0) break;
  }
  // Stable, so that equal numbers keep the order every node sees.
  std::stable_sort(proposerList.begin(), proposerList.end(), Vote::compareLess);
  if (proposerList.size() > kMaxProposers) proposerList.resize(kMaxProposers);
  positionWanted = true;
}

bool SealEngine::followClockLocked(uint64_t slot, bool logged, const Branch* branch) {
  bool ended = false;
  while (saturatingAdd(boundaries.back(), proposerList.size()) < slot) {
    startNewRoundLocked(logged, branch);
    ended = true;
  }
  return ended;
}

void SealEngine::rebuildRoundsLocked(uint64_t slot) {
  boundaries.assign(1, 1);
  proposerList.clear();
  for (const auto& genesis : ledger->getBlock(1))
    if (genesis) {
      processBlockVotesLocked(*genesis);
      break;
    }
  // The followed branch is read once, from its head down, for every round.
  Branch branch;
  for (auto block = followedHeadLocked(); block && block->getHeight() > 1;
       block = ledger->getBlock(block->getHeader()->getParentHash()))
    branch.push_back({block->getHeight(), block->getVotes()});
  std::reverse(branch.begin(), branch.end());
  followClockLocked(slot, false, &branch);
  positionWanted = true;
  pushed = false;
}

SealEngine::Blocks SealEngine::getBlocksAtRound(uint64_t a) const {
  std::lock_guard<std::mutex> lock(engineMutex);
  return blocksAtRoundLocked(a);
}

std::shared_ptr<Block> SealEngine::followedHeadLocked() const {
  for (const auto& block : ledger->getMaxIndexBlock())
    if (block) return block;
  return nullptr;
}

void SealEngine::roundRangeLocked(uint64_t a, uint64_t* lower, uint64_t* upper) const {
  *lower = a >= 2 ? boundaries[a - 2] : 0;
  *upper = a >= 2 ? boundaries[a - 1] : boundaries[0];
}

SealEngine::Blocks SealEngine::blocksAtRoundLocked(uint64_t a, bool logged) const {
  if (logged) LOG(INFO) << "getBlocksAtRound: " << a;
  if (a == 0) return ledger->getBlock(1);
  if (a > boundaries.size()) return {};
  if (a == 1 && logged) LOG(INFO) << "getBlocksAtRound: " << 1;
  uint64_t lower = 0, upper = 0;
  roundRangeLocked(a, &lower, &upper);
  // The branch the node follows: from the first block at the highest index
  // back into the round. A node holding two branches thus takes the votes
  // of the chain it builds on, never a mix of both.
  std::shared_ptr<Block> current = followedHeadLocked();
  while (current && current->getHeight() > upper)
    current = ledger->getBlock(current->getHeader()->getParentHash());
  Blocks walked;
  while (current && current->getHeight() > lower) {
    walked.push_back(current);
    current = ledger->getBlock(current->getHeader()->getParentHash());
  }
  return walked;
}

void SealEngine::processBlockVotesLocked(const Block& block) {
  for (const auto& vote : block.getVotes()) processVoteLocked(vote);
}

void SealEngine::processVoteLocked(const std::shared_ptr<Vote>& vote) {
  const auto same = std::find_if(proposerList.begin(), proposerList.end(), [&](const auto& listed) {
    return listed->getPublicKey() == vote->getPublicKey();
  });
  if (same == proposerList.end())
    proposerList.push_back(vote);
  else if (Vote::compareLess(vote, *same))
    *same = vote;
}

}  // namespace core
}  // namespace dev
