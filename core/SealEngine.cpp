#include "core/SealEngine.h"

#include <algorithm>
#include <optional>
#include <thread>

#include <glog/logging.h>

#include "core/BlockCheck.h"
#include "core/saturating.h"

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
  // The slot thread may not have counted the slots begun before the start.
  slots.update();
  const uint64_t slot = slots.slot();
  const uint64_t height = ledger->ledgerHeight();
  peersAsked.store(false);
  {
    std::lock_guard<std::mutex> lock(engineMutex);
    rebuildRoundsLocked(slot);
    lookUpPositionLocked();
    pushed = false;
  }
  // In step at once only on a fresh chain in its first proposing slot: a
  // node with blocks of its own first asks its peers where the chain is.
  if (height == 1 && isSuccessor(slot, height)) return;
  int inStep = kSyncInStep;
  status->compare_exchange_strong(inStep, kSyncBehind);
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

bool SealEngine::mayReturnToStep() const {
  if (peersAsked.load()) return true;
  const uint64_t height = ledger->ledgerHeight();
  return height == 1 && isSuccessor(slots.slot(), height);
}

bool SealEngine::wantsCatchUp() const {
  if (status->load() != kSyncBehind || peersAsked.load()) return false;
  // A fresh chain before its first proposing slot returns to step by the
  // clock alone.
  return ledger->ledgerHeight() > 1 || slots.slot() > 2;
}

void SealEngine::catchUpEnded() {
  {
    std::lock_guard<std::mutex> lock(engineMutex);
    rebuildRoundsLocked(slots.slot());
  }
  peersAsked.store(true);
}

void SealEngine::tick() {
  int state = status->load();
  if (state == kSyncBehind && mayReturnToStep()) {
    // A synchronisation may have begun meanwhile: only a swap that
    // happened is a return to step.
    if (status->compare_exchange_strong(state, kSyncInStep)) {
      LOG(INFO) << "同步完成";
      signalNewRound();
      state = kSyncInStep;
    }
  }
  if (state != kSyncInStep) {
    std::lock_guard<std::mutex> lock(engineMutex);
    followClockLocked(slots.slot(), true);
    return;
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
  if (roundStarted) *roundStarted = false;
  std::lock_guard<std::mutex> lock(engineMutex);
  if (status->load() == kSyncSynchronising) return true;
  return proposerCheckLocked(*block) == kBlockCheckPassed;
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
