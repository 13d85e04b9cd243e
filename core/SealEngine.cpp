#include "core/SealEngine.h"

#include <algorithm>
#include <optional>
#include <thread>

#include <glog/logging.h>

#include "core/BlockCheck.h"
#include "core/Saturating.h"

namespace dev {
namespace core {

namespace {

// The consensus loop polls this often.
constexpr int64_t kTickNs = 100000000;
// Proposer keys appear in log lines by their first hex digits.
constexpr std::size_t kLoggedKeyDigits = 5;

std::shared_ptr<Block> genesisOf(const Ledger& ledger) {
  const auto atHeightOne = ledger.getBlock(1);
  CHECK(!atHeightOne.empty() && atHeightOne.front()) << "The ledger holds no genesis block";
  return atHeightOne.front();
}

std::string keyPrefix(const utils::bytes<64>& key) { return key.toString(false).substr(0, kLoggedKeyDigits); }

}  // namespace

SealEngine::SealEngine(Ledger* ledger, const crypto::KeyFace* nodeKey, uint32_t transactionLimit,
                       HeightChannel* proposeChannel, RoundChannel* roundChannel,
                       Pool<Transaction>* transactionPool, Pool<Vote>* votePool, Pool<Punish>* punishPool,
                       int32_t slotLength, SyncStatus* status, std::atomic<bool>* stopFlag, EngineTiming timing)
    : ledger(ledger),
      nodeKey(nodeKey),
      transactionPool(transactionPool),
      votePool(votePool),
      punishPool(punishPool),
      transactionLimit(transactionLimit),
      slotLength(slotLength),
      status(status),
      proposeChannel(proposeChannel),
      roundChannel(roundChannel),
      stopFlag(stopFlag),
      clock(std::move(timing.clock)),
      detachedThreads(timing.detachedThreads),
      genesisTimestamp(genesisOf(*ledger)->getHeader()->getTimestamp()),
      slots(genesisTimestamp, slotLength, clock) {
  if (slotLength < 1) LOG(FATAL) << "The slot length (blockTime) must be at least 1 second, not " << slotLength;
  const auto genesis = genesisOf(*ledger);
  if (genesis->getVotes().empty()) LOG(FATAL) << "The genesis block holds no votes: the chain has no proposers";
  {
    std::lock_guard<std::mutex> lock(engineMutex);
    processBlockVotesLocked(*genesis);
  }
  if (detachedThreads) slots.start(stopFlag);
}

void SealEngine::startConsensus() {
  if (!detachedThreads) {
    beginConsensus();
    return;
  }
  std::thread([this] {
    clock->sleepUntil(slots.slotBegin(1));
    beginConsensus();
    while (!stopFlag->load()) {
      clock->sleepFor(kTickNs);
      if (stopFlag->load()) break;
      tick();
    }
  }).detach();
}

void SealEngine::beginConsensus() {
  if (!isSuccessor(slots.slot(), ledger->ledgerHeight())) status->store(kSyncBehind);
  std::lock_guard<std::mutex> lock(engineMutex);
  lookUpPositionLocked();
  pushed = false;
}

void SealEngine::lookUpPositionLocked() {
  thisNodeProposes = false;
  for (std::size_t k = 0; k < proposerList.size(); ++k) {
    if (proposerList[k]->getPublicKey() == nodeKey->getPublicKey()) {
      thisNodeProposes = true;
      position = k;
      return;
    }
  }
}

void SealEngine::tick() {
  const int state = status->load();
  if (state == kSyncSynchronising) return;
  if (state == kSyncBehind) {
    if (!isSuccessor(slots.slot(), ledger->ledgerHeight())) return;
    LOG(INFO) << "同步完成";
    status->store(kSyncInStep);
    signalNewRound();
  }

  std::optional<uint64_t> heightToPropose;
  bool roundStarted = false;
  {
    std::lock_guard<std::mutex> lock(engineMutex);
    const uint64_t slot = slots.slot();
    bool slotTest;
    if (positionWanted) {
      positionWanted = false;
      lookUpPositionLocked();
      pushed = false;
      slotTest = thisNodeProposes;
    } else {
      slotTest = thisNodeProposes && !pushed;
    }
    if (slotTest) {
      const uint64_t lower = boundaries.back();
      if (slot > lower && slot - lower - 1 == position) {
        pushed = true;
        heightToPropose = slot;
      } else {
        pushed = false;
      }
    }
    if (!heightToPropose && saturatingAdd(boundaries.back(), proposerList.size()) < slot) {
      startNewRoundLocked();
      roundStarted = true;
    }
  }
  if (heightToPropose) proposeChannel->push(*heightToPropose);
  if (roundStarted) signalNewRound();
}

void SealEngine::signalNewRound() { roundChannel->push(true); }

void SealEngine::startNewRound() {
  {
    std::lock_guard<std::mutex> lock(engineMutex);
    startNewRoundLocked();
  }
  signalNewRound();
}

void SealEngine::startNewRoundLocked() {
  if (!proposerList.empty()) {
    boundaries.push_back(saturatingAdd(boundaries.back(), proposerList.size()));
    proposerList.clear();
  }
  // Round n takes the votes of round n - 5, or of the nearest earlier round
  // that has any; the search ends at the genesis block (a = 0), which the
  // constructor made sure holds votes.
  const uint64_t n = boundaries.size();
  for (uint64_t a = n >= 5 ? n - 4 : 0;; --a) {
    for (const auto& block : blocksAtRoundLocked(a))
      if (block) processBlockVotesLocked(*block);
    if (!proposerList.empty() || a == 0) break;
  }
  // Stable, so that equal numbers keep the order every node sees.
  std::stable_sort(proposerList.begin(), proposerList.end(), Vote::compareLess);
  if (proposerList.size() > kMaxProposers) proposerList.resize(kMaxProposers);
  positionWanted = true;
}

SealEngine::Blocks SealEngine::getBlocksAtRound(uint64_t a) const {
  std::lock_guard<std::mutex> lock(engineMutex);
  return blocksAtRoundLocked(a);
}

SealEngine::Blocks SealEngine::blocksAtRoundLocked(uint64_t a) const {
  LOG(INFO) << "getBlocksAtRound: " << a;
  if (a == 0) return ledger->getBlock(1);
  if (a > boundaries.size()) return {};
  uint64_t lower = 0;
  uint64_t upper = boundaries[0];
  if (a == 1) {
    LOG(INFO) << "getBlocksAtRound: " << 1;
  } else {
    lower = boundaries[a - 2];
    upper = boundaries[a - 1];
  }
  std::shared_ptr<Block> current;
  for (uint64_t height = upper; height > lower && !current; --height) {
    const auto stored = ledger->getBlock(height);
    if (!stored.empty()) {
      current = stored.front();
      if (!current) break;  // an unreadable record ends the walk
    }
  }
  Blocks walked;
  while (current && current->getHeight() > lower) {
    walked.push_back(current);
    current = ledger->getBlock(current->getHeader()->getParentHash());
  }
  return walked;
}

void SealEngine::processBlockVotesLocked(const Block& block) {
  for (const auto& vote : block.getVotes()) {
    const auto same = std::find_if(proposerList.begin(), proposerList.end(), [&](const auto& listed) {
      return listed->getPublicKey() == vote->getPublicKey();
    });
    if (same == proposerList.end())
      proposerList.push_back(vote);
    else if (Vote::compareLess(vote, *same))
      *same = vote;
  }
}

int SealEngine::validateNewBlockProposer(const std::shared_ptr<Block>& block) const {
  std::lock_guard<std::mutex> lock(engineMutex);
  return proposerCheckLocked(*block);
}

int SealEngine::proposerCheckLocked(const Block& block) const {
  const uint64_t height = block.getHeight();
  const uint64_t lower = boundaries.back();
  if (height <= lower) {
    LOG(ERROR) << "Incoming block height " << height << " is not at this round";
    return kNotInThisRound;
  }
  const auto listed = std::find_if(proposerList.begin(), proposerList.end(), [&](const auto& vote) {
    return vote->getPublicKey() == block.getProposerPubKey();
  });
  if (listed == proposerList.end()) {
    LOG(ERROR) << "Incoming block height " << height << " is proposed by a non-proposer:"
               << keyPrefix(block.getProposerPubKey());
    return kWrongProposer;
  }
  if (static_cast<uint64_t>(listed - proposerList.begin()) != height - lower - 1) {
    LOG(ERROR) << "Incoming block height " << height << " is proposed by an another proposer:"
               << keyPrefix(block.getProposerPubKey());
    return kWrongProposer;
  }
  return kBlockCheckPassed;
}

bool SealEngine::validateNewBlock(const std::shared_ptr<Block>& block, bool* roundStarted) {
  std::lock_guard<std::mutex> lock(engineMutex);
  if (status->load() != kSyncSynchronising) return proposerCheckLocked(*block) == kBlockCheckPassed;
  const uint64_t height = block->getHeight();
  if (height > saturatingAdd(boundaries.back(), proposerList.size()) && height > lastSyncRoundHeight) {
    startNewRoundLocked();
    lastSyncRoundHeight = height;
    if (roundStarted) *roundStarted = true;
  }
  return true;
}

bool SealEngine::validateNewBlockTime(const Block& block) const {
  const uint64_t slot = slots.slot();
  if (block.getHeight() > saturatingAdd(slot, 1)) {
    LOG(ERROR) << label.load() << " Incoming block height " << block.getHeight()
               << " is ahead of the current slot " << slot;
    return false;
  }
  const uint64_t now = clock->nowSeconds();
  const uint64_t timestamp = block.getHeader()->getTimestamp();
  if (timestamp > saturatingAdd(now, static_cast<uint64_t>(slotLength))) {
    LOG(ERROR) << label.load() << " Incoming block timestamp " << timestamp
               << " is more than one slot ahead of the local time " << now;
    return false;
  }
  return true;
}

SealEngine::Proposers SealEngine::proposers() const {
  std::lock_guard<std::mutex> lock(engineMutex);
  return proposerList;
}

std::vector<uint64_t> SealEngine::roundBoundaries() const {
  std::lock_guard<std::mutex> lock(engineMutex);
  return boundaries;
}

}  // namespace core
}  // namespace dev
