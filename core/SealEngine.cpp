#include "core/SealEngine.h"

#include <algorithm>
#include <thread>

#include <glog/logging.h>

#include "core/saturating.h"

namespace dev {
namespace core {

namespace {

// How late a wake-up of the loop may come after the slot began: looks of
// a running node are at most a slot plus this apart, so a longer gap is a
// pause.
constexpr int64_t kWakeLatencyNs = 100000000;
constexpr int64_t kSecondNs = 1000000000;
constexpr int64_t kMillisecondNs = 1000000;
// The slot of height 2, the first block after the genesis block.
constexpr uint64_t kFirstProposingSlot = 2;
// Proposer keys appear in log lines by their first hex digits.
constexpr std::size_t kLoggedKeyDigits = 5;

std::shared_ptr<Block> genesisOf(const Ledger& ledger) {
  const auto atHeightOne = ledger.getBlock(1);
  CHECK(!atHeightOne.empty() && atHeightOne.front()) << "The ledger holds no genesis block";
  return atHeightOne.front();
}

std::string keyPrefix(const utils::bytes<64>& key) {
  return key.toString(false).substr(0, kLoggedKeyDigits);
}

}  // namespace

SealEngine::SealEngine(Ledger* ledger, RoundStore* rounds, ItemIndex* itemIndex,
                       const crypto::KeyFace* nodeKey, uint32_t transactionLimit,
                       HeightChannel* proposeChannel, RoundChannel* roundChannel,
                       Pool<Transaction>* transactionPool, Pool<Vote>* votePool,
                       Pool<Punish>* punishPool, int32_t slotLength, SyncStatus* status,
                       std::atomic<bool>* stopFlag, EngineTiming timing)
    : ledger(ledger),
      rounds(rounds),
      itemIndex(itemIndex),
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
      slots(genesisTimestamp, slotLength, clock, &wakeups) {
  CHECK(slotLength >= 1) << "The slot length (blockTime) must be at least 1 second, not "
                         << slotLength;
  status->wakeOnChange(&wakeups);
  if (detachedThreads) slots.start(stopFlag);
}

void SealEngine::startConsensus() {
  if (!detachedThreads) {
    beginConsensus();
    return;
  }
  std::thread([this] { runConsensus(); }).detach();
}

void SealEngine::runConsensus() {
  clock->sleepUntil(slots.slotBegin(1));
  beginConsensus();
  while (!stopFlag->load()) {
    // Read before the look: an event during it ends the wait at once.
    const uint64_t seen = wakeups.count();
    tick();
    wakeups.waitPast(seen);
  }
}

void SealEngine::beginConsensus() {
  // The slot thread may not have counted the slots begun before the start.
  slots.update();
  // The start is behind or in step by its own rules: the pauses counted
  // are those between ticks.
  lastLook.store(kNotLooked);
  const uint64_t slot = slots.slot();
  const uint64_t height = ledger->ledgerHeight();
  askEpoch.fetch_add(1);
  // Before the genesis time no block above the genesis block is taken (a
  // block may come at most one slot early), so a ledger of the genesis
  // block alone holds nothing of an earlier run.
  freshStart.store(height == 1);
  // The round the node starts in gets no signal of its own: the first one
  // comes with the return to step or the next round.
  const auto round = currentRound(heads(), slot);
  {
    utils::MutexLock lock(engineMutex);
    if (round) signalledRound = round->number;
  }
  // In step at once only on a fresh start in the chain's first proposing
  // slot: a node with blocks of its own first asks its peers where the
  // chain is.
  if (inStepByClock(slot)) return;
  status->fallBehind();
}

bool SealEngine::inStepByClock(uint64_t slot) const {
  return freshStart.load() && slot == kFirstProposingSlot;
}

bool SealEngine::peersAsked() const {
  return askedEpoch.load() == askEpoch.load();
}

bool SealEngine::mayReturnToStep() const {
  return peersAsked() || inStepByClock(slots.slot());
}

bool SealEngine::wantsCatchUp() const {
  if (status->load() != SyncState::Behind || peersAsked()) return false;
  // A fresh start before the chain's first proposing slot returns to step
  // by the clock alone: whatever its peers sent meanwhile came in step.
  return !freshStart.load() || slots.slot() > kFirstProposingSlot;
}

uint64_t SealEngine::catchUpBegins() const {
  return askEpoch.load();
}

void SealEngine::catchUpEnded(uint64_t token) {
  // A start or pause since the attempt began moved askEpoch on: the token no
  // longer matches it, whichever thread came first. An older token never
  // replaces a newer one.
  uint64_t held = askedEpoch.load();
  while (held < token && !askedEpoch.compare_exchange_weak(held, token)) {
  }
}

void SealEngine::signalNewRound() {
  roundChannel->push(true);
}

Ledger::Headers SealEngine::heads() const {
  return ledger->getMaxIndexHeaders();
}

std::optional<Round> SealEngine::currentRound(const Ledger::Headers& heads, uint64_t slot) const {
  if (heads.empty()) return std::nullopt;
  const auto& head = heads.front();
  const utils::h256& hash = head->getHash();
  if (slot > head->getHeight()) return rounds->roundAfter(hash, slot);
  return rounds->roundOf(hash);
}

std::optional<Round> SealEngine::roundAt(uint64_t height) const {
  const Ledger::Headers found = heads();
  if (found.empty() || height <= found.front()->getHeight()) return std::nullopt;
  return rounds->roundAfter(found.front()->getHash(), height);
}

bool SealEngine::signedByKnownProposer(const Block& block) const {
  const utils::bytes<64>& key = block.getProposerPubKey();
  const auto among = [&key](const Ballots& ballots) {
    return std::any_of(ballots.begin(), ballots.end(),
                       [&key](const Ballot& ballot) { return ballot.key == key; });
  };
  // Round 1 holds every genesis voter.
  if (among(rounds->roundOne())) return true;
  const Ledger::Headers found = heads();
  if (found.empty()) return false;
  const utils::h256 head = found.front()->getHash();
  const uint64_t next = saturatingAdd(found.front()->getHeight(), 1);
  const auto current = rounds->roundAfter(head, next);
  if (current && among(current->proposers)) return true;
  const auto own = rounds->roundAfter(head, std::max(block.getHeight(), next));
  if (!own) return false;
  if (among(own->proposers)) return true;
  const auto after = rounds->roundAfter(head, saturatingAdd(own->lower, own->size() + 1));
  return after && among(after->proposers);
}

bool SealEngine::proposesOn(const Blockheader& head, uint64_t height) const {
  if (height <= head.getHeight()) return false;
  const auto round = rounds->roundAfter(head.getHash(), height);
  const utils::bytes<64>* proposer = round ? round->proposerOf(height) : nullptr;
  return proposer && *proposer == nodeKey->getPublicKey();
}

void SealEngine::tick() {
  noticePause();
  step();
  // After the pushes: a wait for the client's threads is no pause.
  lastLook.store(clock->nowNanoseconds());
}

void SealEngine::noticePause() {
  const int64_t now = clock->nowNanoseconds();
  const int64_t last = lastLook.load();
  // The loop sleeps at most until the next slot begins: no pause.
  if (last == kNotLooked || now - last <= slotLength * kSecondNs + kWakeLatencyNs) return;
  // Blocks may have come unseen meanwhile, so the head may be stale: the
  // node is behind until it has asked its peers again, also when an attempt
  // under way before the pause ends after it.
  askEpoch.fetch_add(1);
  freshStart.store(false);
  status->fallBehind();
  // The status may have been behind already: the block fetcher must learn
  // that the peers are to be asked again.
  wakeups.signal();
  LOG(INFO) << "The clock moved " << (now - last) / kMillisecondNs
            << " ms since the consensus loop last looked: behind until the peers were asked";
}

void SealEngine::step() {
  // Only a swap that happened is a return to step: a synchronisation may
  // have begun meanwhile. Its signal stands for the round it returns in.
  const bool returned =
      status->load() == SyncState::Behind && mayReturnToStep() && status->returnToStep();
  if (returned) {
    LOG(INFO) << "同步完成";
    signalNewRound();
  }
  if (!status->inStep()) return;

  const uint64_t slot = slots.slot();
  const Ledger::Headers found = heads();
  const auto round = currentRound(found, slot);
  const bool proposes =
      maySign(slot) &&
      std::any_of(found.begin(), found.end(), [&](const auto& h) { return proposesOn(*h, slot); });
  bool newRound = false;
  bool push = false;
  {
    utils::MutexLock lock(engineMutex);
    if (round && round->number > signalledRound) {
      signalledRound = round->number;
      newRound = !returned;
    }
    if (proposes && slot != pushedHeight) {
      pushedHeight = slot;
      push = true;
    }
  }
  if (push) proposeChannel->push(slot);
  if (newRound) signalNewRound();
}

BlockCheck SealEngine::validateNewBlockProposer(const Block& block) const {
  const uint64_t height = block.getHeight();
  const auto round = rounds->roundAfter(block.getHeader()->getParentHash(), height);
  if (!round) {
    if (refusedLines.allow(""))
      LOG(ERROR) << "Incoming block height " << height << " is not at this round";
    return BlockCheck::NoRound;
  }
  const utils::bytes<64>& proposer = block.getProposerPubKey();
  if (round->positionOf(proposer) < 0) {
    if (refusedLines.allow(""))
      LOG(ERROR) << "Incoming block height " << height
                 << " is proposed by a non-proposer:" << keyPrefix(proposer);
    return BlockCheck::WrongProposer;
  }
  if (*round->proposerOf(height) != proposer) {
    if (refusedLines.allow(""))
      LOG(ERROR) << "Incoming block height " << height
                 << " is proposed by an another proposer:" << keyPrefix(proposer);
    return BlockCheck::WrongProposer;
  }
  return BlockCheck::Passed;
}

bool SealEngine::stampedRightAfterParent(const Block& block) const {
  const auto parent = ledger->getHeader(block.getHeader()->getParentHash());
  return parent && parent->getTimestamp() < block.getHeader()->getTimestamp() &&
         block.getHeader()->getTimestamp() - parent->getTimestamp() == 1;
}

bool SealEngine::validateNewBlockTime(const Block& block) const {
  const int64_t now = clock->nowNanoseconds();
  const int64_t due = slots.slotBegin(block.getHeight());
  const int64_t early = static_cast<int64_t>(kEarlySlots) * slotLength * kSecondNs;
  if (due > now && due - now > early) {
    if (refusedLines.allow(""))
      LOG(ERROR) << label.load() << " Incoming block height " << block.getHeight()
                 << " is ahead of the current slot " << slots.slot();
    return false;
  }
  const uint64_t seconds = clock->nowSeconds();
  const uint64_t timestamp = block.getHeader()->getTimestamp();
  if (timestamp > saturatingAdd(seconds, static_cast<uint64_t>(slotLength)) &&
      !stampedRightAfterParent(block)) {
    if (refusedLines.allow(""))
      LOG(ERROR) << label.load() << " Incoming block timestamp " << timestamp
                 << " is more than one slot ahead of the local time " << seconds;
    return false;
  }
  return true;
}

}  // namespace core
}  // namespace dev
