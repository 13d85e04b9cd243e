// Block proposal and fork choice: the part of the consensus engine that
// builds this node's block when the consensus loop has named its height.

#include <algorithm>
#include <iterator>
#include <limits>
#include <unordered_set>

#include <glog/logging.h>

#include "core/SealEngine.h"
#include "core/blockSpace.h"
#include "core/saturating.h"
#include "utils/Rando.h"

namespace dev {
namespace core {

std::shared_ptr<Block> SealEngine::proposeNewBlock(uint64_t height) {
  // Only a branch on which this node is the proposer of that height will
  // take the block; among those the fork choice draws as among all.
  Ledger::Headers mine = heads();
  mine.erase(std::remove_if(mine.begin(), mine.end(),
                            [&](const auto& head) { return !proposesOn(*head, height); }),
             mine.end());
  if (mine.empty()) return nullptr;
  const auto& chosen =
      mine.size() == 1 ? mine.front() : mine[utils::rando.getRandomUlong(0, mine.size() - 1)];
  return proposeNewBlockFromParent(height, ledger->getBlock(chosen->getHash()));
}

bool SealEngine::maySign(uint64_t height) const {
  if (height <= highestSigned.load()) return false;
  for (const auto& header : ledger->getHeaders(height))
    if (header->getProposerPubKey() == nodeKey->getPublicKey()) return false;
  return true;
}

template <class Item>
std::vector<std::shared_ptr<Item>> SealEngine::fresh(std::vector<std::shared_ptr<Item>> taken,
                                                     Pool<Item>* pool, const utils::h256& parent,
                                                     uint64_t height) const {
  if (!itemIndex) return taken;
  // The rule every node applies to the block, exact; then what the index
  // knows the branch carries beyond it.
  std::vector<utils::h256> hashes;
  hashes.reserve(taken.size());
  for (const auto& item : taken) hashes.push_back(item->getHash());
  const std::vector<utils::h256> carriedList = itemIndex->carriedBelow(parent, height, hashes);
  const std::unordered_set<utils::h256, utils::h256_hash> carried(carriedList.begin(),
                                                                  carriedList.end());
  std::vector<std::shared_ptr<Item>> kept;
  std::size_t expired = 0;
  for (auto& item : taken) {
    const bool old = itemIndex->tooOld(item->getTimestamp());
    if (old || carried.count(item->getHash()) != 0 || itemIndex->carries(parent, item->getHash())) {
      expired += old ? 1 : 0;
      pool->remove(item->getHash());
      continue;
    }
    kept.push_back(std::move(item));
  }
  if (expired > 0)
    LOG(INFO) << label.load() << " Dropped " << expired << " pooled items older than "
              << itemIndex->window() << " s";
  return kept;
}

std::shared_ptr<Block> SealEngine::forkChoice(Blocks blocks) const {
  blocks.erase(std::remove(blocks.begin(), blocks.end(), nullptr), blocks.end());
  if (blocks.empty()) return nullptr;
  const uint64_t index =
      (*std::max_element(blocks.begin(), blocks.end(), [](const auto& a, const auto& b) {
        return a->getIndex() < b->getIndex();
      }))->getIndex();
  // Every stored block of that index competes, not only the given ones.
  Blocks candidates = ledger->getBlockByIndex(index);
  candidates.erase(std::remove(candidates.begin(), candidates.end(), nullptr), candidates.end());
  if (candidates.empty()) {
    std::copy_if(blocks.begin(), blocks.end(), std::back_inserter(candidates),
                 [index](const auto& block) { return block->getIndex() == index; });
  }
  if (candidates.size() == 1) return candidates.front();
  return candidates[utils::rando.getRandomUlong(0, candidates.size() - 1)];
}

std::shared_ptr<Block> SealEngine::proposeNewBlockFromParent(uint64_t height,
                                                             const std::shared_ptr<Block>& parent) {
  if (!parent || !maySign(height)) return nullptr;
  // Recorded before the block exists: a refused or lost block must not be
  // followed by a second one at its height.
  uint64_t signedBefore = highestSigned.load();
  do {
    if (signedBefore >= height) return nullptr;
  } while (!highestSigned.compare_exchange_weak(signedBefore, height));
  auto header = std::make_shared<Blockheader>(height, saturatingAdd(parent->getIndex(), 1),
                                              nodeKey->getPublicKey());
  header->setParentHash(parent->getHeader()->getHash());
  // Later than the parent, which may be stamped up to a slot ahead of our
  // clock (the time check lets that in): the ledger takes only a block
  // stamped after its parent, and peers take one stamped a second after its
  // parent however far ahead that lies (validateNewBlockTime).
  header->setTimestamp(
      std::max(clock->nowSeconds(), saturatingAdd(parent->getHeader()->getTimestamp(), 1)));
  header->setExtraData(utils::rando.generateRandom256BitHexString());

  // The header's sealed size is known before sealing (fixed-width fields),
  // so the items are taken against what is left of the block limit.
  std::size_t budget = kMaxProposedBlockBytes - emptyBlockBytes(*header);
  auto block = std::make_shared<Block>();
  block->setHeader(header);
  const utils::h256& on = parent->getHeader()->getHash();
  block->setTransactions(
      fresh(transactionPool->take(transactionLimit, budget), transactionPool, on, height));
  block->setVotes(
      fresh(votePool->take(std::numeric_limits<std::size_t>::max(), budget), votePool, on, height));
  block->setPunishes(fresh(punishPool->take(std::numeric_limits<std::size_t>::max(), budget),
                           punishPool, on, height));
  block->seal(nodeKey);
  LOG(INFO) << label.load() << " 🔨 proposed new block," << block->info();
  return block;
}

}  // namespace core
}  // namespace dev
