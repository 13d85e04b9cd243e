#include "node/BlockFetcher.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <boost/fiber/fiber.hpp>
#include <boost/fiber/fixedsize_stack.hpp>
#include <boost/fiber/operations.hpp>
#include <glog/logging.h>

#include "core/saturating.h"
#include "node/channelPop.h"
#include "p2p/BlockMessages.h"
#include "p2p/Host.h"
#include "p2p/Session.h"

namespace dev {
namespace node {

using core::Ledger;
using core::saturatingAdd;
using core::SyncState;

namespace {

// How often the destructor looks whether the fibers of its thread are done.
constexpr std::chrono::milliseconds kFiberExitPoll{1};

#if defined(__SANITIZE_ADDRESS__)
#define TESS_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESS_ADDRESS_SANITIZER 1
#endif
#endif

// The stack of each fiber. The deepest work of one is reading a peer's
// address text (std::regex recurses per character): about 32 KiB when
// optimised, above 128 KiB unoptimised under AddressSanitizer, whose
// frames carry red zones. A fiber stack has no guard page.
#ifdef TESS_ADDRESS_SANITIZER
constexpr std::size_t kFiberStack = 1u << 20;
#else
constexpr std::size_t kFiberStack = 128u << 10;
#endif

// A copy of the header of the first readable block of the list; null when
// none is readable.
std::shared_ptr<Blockheader> firstHeader(const Ledger::Blocks& blocks) {
  for (const auto& block : blocks)
    if (block) return std::make_shared<Blockheader>(*block->getHeader());
  return nullptr;
}

// Whether a line about what the session sent may be written: it counts
// against the session's input-log limit, so a peer that floods the node
// with sync blocks writes a few lines a window. A session already gone has
// no limit left to count against: its blocks go unlogged.
bool peerLineAllowed(const p2p::SessionRef& ref) {
  const auto session = ref.lock();
  return session && session->inputLog.allow();
}

}  // namespace

BlockFetcher::BlockFetcher(Blockchain* blockchain, SyncStatus* status,
                           std::shared_ptr<p2p::Host> host, SyncRequestChannel* syncRequestChannel,
                           p2p::RequestSyncChannel* requestSyncChannel,
                           p2p::ResponseSyncChannel* responseSyncChannel,
                           p2p::BlockChannel* syncBlockChannel, p2p::BlockChannel* newBlockChannel,
                           const p2p::NodeInfo* selfInfo, std::atomic<bool>* stopFlag,
                           const FetcherSettings& settings)
    : blockchain(blockchain),
      status(status),
      host(std::move(host)),
      syncRequestChannel(syncRequestChannel),
      requestSyncChannel(requestSyncChannel),
      responseSyncChannel(responseSyncChannel),
      syncBlockChannel(syncBlockChannel),
      newBlockChannel(newBlockChannel),
      selfInfo(selfInfo),
      stopFlag(stopFlag),
      settings(settings),
      patience(settings.answerWait) {}

BlockFetcher::~BlockFetcher() {
  {
    std::lock_guard<std::mutex> lock(syncMutex);
    stopping = true;
  }
  syncChanged.notify_all();
  requestSyncChannel->close();
  responseSyncChannel->close();
  syncBlockChannel->close();
  blockchain->missingParentChannel().close();
  // The fibers run on this thread: give way to them until they are done.
  while (liveFibers.load() > 0) boost::this_fiber::sleep_for(kFiberExitPoll);
  threads.waitAll();
}

void BlockFetcher::start() {
  syncLoop();
}

template <typename Body>
void BlockFetcher::postFiber(Body body) {
  ++liveFibers;
  boost::fibers::fiber(boost::fibers::launch::post, std::allocator_arg,
                       boost::fibers::fixedsize_stack(kFiberStack),
                       [this, body = std::move(body)] {
                         body();
                         --liveFibers;
                       })
      .detach();
}

void BlockFetcher::syncLoop() {
  postFiber([this] { gapFiber(); });
  postFiber([this] { responderFiber(); });
  postFiber([this] { collectorFiber(); });
  threads.start([this] { relayLoop(); });
  threads.start([this] { watchLoop(); });
}

void BlockFetcher::gapFiber() {
  uint64_t index = 0;  // the index below the block whose parent is missing
  while (popUnlessClosing(stopping, blockchain->missingParentChannel(), index)) {
    {
      std::lock_guard<std::mutex> lock(syncMutex);
      if (phase != Phase::Idle || std::chrono::steady_clock::now() < quietUntil) continue;
    }
    beginSynchronisation(blockchain->engine().wantsCatchUp(), saturatingAdd(index, 1));
  }
}

void BlockFetcher::beginSynchronisation(bool catchingUp, uint64_t orphanIndex) {
  // Every peer of this chain holds its genesis block, so every peer in
  // step answers, also one that lacks this node's newest blocks.
  std::shared_ptr<Blockheader> genesis = firstHeader(blockchain->ledger().getBlock(1));
  if (!genesis) {
    LOG(ERROR) << "No readable genesis block: no synchronisation";
    return;
  }
  {
    std::lock_guard<std::mutex> lock(syncMutex);
    if (phase != Phase::Idle) return;
    if (!status->beginSynchronising()) return;  // one is under way: not ours to run
    ++generation;
    responses.clear();
    phase = Phase::Asking;
    askedAt = lastAsk = std::chrono::steady_clock::now();
    patience = catchingUp ? settings.peerWait : settings.answerWait;
    answered = false;
    shownIndex = orphanIndex;
    collecting.store(true);
  }
  LOG(INFO) << "进入同步状态";
  syncChanged.notify_all();
  syncRequestChannel->push({std::move(genesis), true});
}

void BlockFetcher::responderFiber() {
  p2p::PeerInput<p2p::RequestSyncMsg> element{p2p::SessionRef(), p2p::RequestSyncMsg("", nullptr)};
  while (popUnlessClosing(stopping, *requestSyncChannel, element)) serve(element.second);
}

void BlockFetcher::serve(const p2p::RequestSyncMsg& request) {
  if (!status->inStep()) return;  // only a node in step serves
  const auto& header = request.getHeader();
  if (!header || !blockchain->ledger().blockExist(header->getHash())) return;
  // The reply goes to the session registered for the sender's node id.
  const p2p::NodeInfo sender(request.getFrom());
  const p2p::SessionRef session = host->peerSession(sender.id);
  if (session.expired()) return;
  if (request.getPreRequest()) {
    p2p::ResponseSyncMsg answer(selfInfo->enode, blockchain->ledger().ledgerIndex());
    host->tcpSend(session, &answer);
    return;
  }
  const std::string peer = sender.id.toString();
  if (!serving.insert(peer).second) return;  // this peer is being served already
  const uint64_t fromIndex = header->getIndex();
  postFiber([this, peer, session, fromIndex] {
    serveBlocks(session, fromIndex);
    serving.erase(peer);
  });
}

void BlockFetcher::serveBlocks(const p2p::SessionRef& session, uint64_t fromIndex) {
  const Ledger& ledger = blockchain->ledger();
  for (uint64_t index = fromIndex; index <= ledger.ledgerIndex(); ++index) {
    for (const auto& block : ledger.getBlockByIndex(index)) {
      if (stopping.load() || stopFlag->load() || session.expired()) return;
      if (!block) continue;
      p2p::SyncBlockMsg message(selfInfo->enode, block);
      host->tcpSend(session, &message);
      // A pause of this fiber only: the other fibers go on meanwhile.
      boost::this_fiber::sleep_for(settings.servePause);
    }
  }
}

void BlockFetcher::collectorFiber() {
  p2p::PeerInput<p2p::ResponseSyncMsg> element{p2p::SessionRef(), p2p::ResponseSyncMsg("", 0)};
  while (!stopFlag->load() && popUnlessClosing(stopping, *responseSyncChannel, element))
    collect(element.second);
}

void BlockFetcher::collect(const p2p::ResponseSyncMsg& answer) {
  if (status->load() != SyncState::Synchronising || !collecting.load()) return;
  // No block can stand above the next slot: an index beyond it is false.
  const uint64_t index = answer.getLedgerIndex();
  if (index > saturatingAdd(blockchain->engine().slotCounter(), 1)) return;
  // A chain as long as ours counts when the block whose parent we lack
  // stands at our index too: the peer may hold a branch of that length we
  // lack, and once both ends hold both branches the next block on either
  // joins them. A block below our index shows no such branch.
  const uint64_t held = blockchain->ledger().ledgerIndex();
  const bool longer = index > held;
  uint64_t counted = 0;
  bool first = false;
  {
    std::lock_guard<std::mutex> lock(syncMutex);
    if (phase != Phase::Asking && phase != Phase::Counting) return;
    answered = true;
    if (!longer && !(index == held && shownIndex == held)) return;
    if (responses.empty()) {
      first = true;
      phase = Phase::Counting;
      counted = generation;
    }
    responses[answer.getFrom()] = index;
  }
  if (first) threads.start([this, counted] { countDown(counted); });
}

namespace {

bool sameSession(const p2p::SessionRef& a, const p2p::SessionRef& b) {
  return !a.owner_before(b) && !b.owner_before(a);
}

}  // namespace

void BlockFetcher::countDown(uint64_t counted) {
  std::vector<std::pair<std::string, uint64_t>> answering;  // address text, index
  {
    std::unique_lock<std::mutex> lock(syncMutex);
    syncChanged.wait_for(lock, settings.countdown, [this] { return stopping.load(); });
    if (stopping.load() || counted != generation || phase != Phase::Counting) return;
    collecting.store(false);
    answering.assign(responses.begin(), responses.end());
  }
  // The highest reported index that a connected peer stands for is
  // followed; the other connected ones wait their turn, one per session.
  std::sort(answering.begin(), answering.end(),
            [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::pair<p2p::SessionRef, uint64_t>> connected;
  for (const auto& entry : answering) {
    const p2p::SessionRef session = host->peerSession(p2p::NodeInfo(entry.first).id);
    if (session.expired()) continue;
    const bool known = std::any_of(connected.begin(), connected.end(),
                                   [&](const auto& c) { return sameSession(c.first, session); });
    if (!known) connected.emplace_back(session, entry.second);
  }
  const std::shared_ptr<Block> head = headBlock();
  const uint64_t held = blockchain->ledger().ledgerIndex();
  std::unique_lock<std::mutex> lock(syncMutex);
  if (stopping.load() || counted != generation || phase != Phase::Counting) return;
  if (connected.empty()) return finish(lock, counted, "no answering peer is connected");
  if (!head) return finish(lock, counted, "no readable block at the highest height");
  followLocked(connected.front().first, connected.front().second, head, held);
  alternatives.assign(connected.begin() + 1, connected.end());
  lock.unlock();
  syncChanged.notify_all();
  requestBlocks(head);
}

std::shared_ptr<Block> BlockFetcher::headBlock() const {
  for (const auto& block : blockchain->ledger().getHighestBlocks())
    if (block) return block;
  return nullptr;
}

void BlockFetcher::followLocked(const p2p::SessionRef& peer, uint64_t index,
                                const std::shared_ptr<Block>& head, uint64_t held) {
  phase = Phase::Fetching;
  followed = peer;
  followedIndex = index;
  followedEqual = index == held;
  claimSlot = blockchain->engine().slotCounter();
  requestFrom = head;
  backStep = 1;
  backDepth = 0;
  progressIndex = 0;
  storedAny = false;
  followedSent = false;
  candidates.clear();
  deadline = std::chrono::steady_clock::now() + settings.firstBlockWait;
}

bool BlockFetcher::followNext(std::unique_lock<std::mutex>& lock, uint64_t counted) {
  if (alternatives.empty()) return false;
  lock.unlock();
  const std::shared_ptr<Block> head = headBlock();
  const uint64_t held = blockchain->ledger().ledgerIndex();
  lock.lock();
  if (counted != generation || phase != Phase::Fetching || !head) return false;
  while (!alternatives.empty()) {
    const auto next = alternatives.front();
    alternatives.erase(alternatives.begin());
    if (next.first.expired()) continue;
    followLocked(next.first, next.second, head, held);
    lock.unlock();
    requestBlocks(head);
    lock.lock();
    return true;
  }
  return false;
}

void BlockFetcher::requestBlocks(const std::shared_ptr<Block>& from) {
  // Every peer is asked; those in step that hold the header's block answer.
  syncRequestChannel->push({std::make_shared<Blockheader>(*from->getHeader()), false});
}

void BlockFetcher::relayLoop() {
  p2p::PeerInput<std::shared_ptr<Block>> element;
  while (!stopFlag->load() && popUnlessClosing(stopping, *syncBlockChannel, element)) {
    const std::shared_ptr<Block>& block = element.second;
    if (!block || !block->getHeader()) continue;
    if (peerLineAllowed(element.first)) LOG(INFO) << "Receive sync block: " << block->info();
    {
      // Only a block of the followed peer that existed when it answered
      // may count as progress (once it turns out stored).
      std::lock_guard<std::mutex> lock(syncMutex);
      if (phase == Phase::Fetching && sameSession(element.first, followed) &&
          block->getHeight() <= saturatingAdd(claimSlot, 1)) {
        if (candidates.size() >= kProgressCandidates) candidates.erase(candidates.begin());
        candidates.push_back({block->getHeader()->getHash(), block->getIndex()});
      }
    }
    newBlockChannel->push(element);
  }
}

void BlockFetcher::watchLoop() {
  std::unique_lock<std::mutex> lock(syncMutex);
  while (!stopping.load()) {
    if (phase == Phase::Asking) {
      watchAsking(lock);
    } else if (phase == Phase::Fetching) {
      watchFetching(lock);
    } else if (phase == Phase::Idle) {
      lock.unlock();
      const bool catchUp = blockchain->engine().wantsCatchUp();
      if (catchUp) beginSynchronisation(true, 0);
      lock.lock();
    }
    if (!stopping.load()) syncChanged.wait_for(lock, settings.watchPoll);
  }
}

void BlockFetcher::watchAsking(std::unique_lock<std::mutex>& lock) {
  const auto now = std::chrono::steady_clock::now();
  if (answered && now >= askedAt + settings.answerWait)
    return finish(lock, generation, "no peer showed a longer chain");
  if (!answered && now >= askedAt + patience)
    return finish(lock, generation, "no peer showed a longer chain");
  if (answered || now < lastAsk + settings.askInterval) return;
  lastAsk = now;
  lock.unlock();
  std::shared_ptr<Blockheader> genesis = firstHeader(blockchain->ledger().getBlock(1));
  if (genesis) syncRequestChannel->push({std::move(genesis), true});
  lock.lock();
}

void BlockFetcher::watchFetching(std::unique_lock<std::mutex>& lock) {
  const uint64_t counted = generation;
  const uint64_t goal = followedIndex;
  std::vector<Candidate> looked;
  looked.swap(candidates);
  lock.unlock();
  const Ledger& ledger = blockchain->ledger();
  const bool indexReached = ledger.ledgerIndex() >= goal;
  uint64_t progress = 0;
  std::vector<Candidate> unstored;
  for (const Candidate& candidate : looked) {
    if (!ledger.blockExist(candidate.hash))
      unstored.push_back(candidate);
    else if (candidate.index > progress)
      progress = candidate.index;
  }
  lock.lock();
  if (counted != generation || phase != Phase::Fetching) return;
  // A block handed on but not yet stored by the block thread is looked at
  // again, ahead of those received since, within the same bound.
  if (!unstored.empty()) {
    unstored.insert(unstored.end(), candidates.begin(), candidates.end());
    if (unstored.size() > kProgressCandidates)
      unstored.erase(unstored.begin(), unstored.end() - kProgressCandidates);
    candidates.swap(unstored);
  }
  const auto now = std::chrono::steady_clock::now();
  if (!looked.empty()) followedSent = true;
  const bool advanced = progress > progressIndex;
  if (advanced) {
    progressIndex = progress;
    storedAny = true;
    lastProgress = now;
    deadline = now + settings.blockGap;
  }
  // A chain as long as ours is reached only through the followed peer's
  // own blocks: our index stood there before they came.
  const bool reached = indexReached && (!followedEqual || progressIndex >= goal);
  // The followed peer's chain may have grown since it answered: while it
  // still sends blocks that are stored, they are taken too.
  if (reached && now - lastProgress >= settings.streamLinger)
    return finish(lock, counted, "the reported index is reached");
  if (advanced) return;
  if (now < deadline) return;
  if (storedAny) return finish(lock, counted, "no more blocks arrive");
  if (followedSent) {
    if (followNext(lock, counted)) return;
    return finish(lock, counted, "the followed peer sent no block to store");
  }
  // Nothing came: the peers lack the block the request went from. Ask
  // again from further back along this node's own chain.
  std::shared_ptr<Block> from = requestFrom;
  if (!from || from->getHeight() <= 1 || backDepth >= kMaxBackDepth) {
    if (followNext(lock, counted)) return;
    return finish(lock, counted, "no peer served blocks");
  }
  const uint64_t steps = std::min(backStep, kMaxBackDepth - backDepth);
  backDepth += steps;
  backStep = std::min(kMaxBackStep, saturatingAdd(backStep, backStep));
  deadline = now + settings.firstBlockWait;
  lock.unlock();
  for (uint64_t i = 0; i < steps && from->getHeight() > 1; ++i) {
    std::shared_ptr<Block> parent = ledger.getBlock(from->getHeader()->getParentHash());
    if (!parent) break;
    from = parent;
  }
  requestBlocks(from);
  lock.lock();
  if (counted == generation && phase == Phase::Fetching) requestFrom = from;
}

void BlockFetcher::finish(std::unique_lock<std::mutex>& lock, uint64_t counted,
                          const char* reason) {
  if (counted != generation || phase == Phase::Idle || phase == Phase::Ending) return;
  phase = Phase::Ending;
  responses.clear();
  alternatives.clear();
  collecting.store(false);
  candidates.clear();
  lock.unlock();
  LOG(INFO) << "Synchronisation ended, " << reason;
  // The engine learns that the peers were asked before the status leaves
  // Synchronising, so that the node returns to step at its next tick.
  blockchain->engine().catchUpEnded();
  status->endSynchronising();
  lock.lock();
  phase = Phase::Idle;
  quietUntil = std::chrono::steady_clock::now() + settings.retryPause;
}

}  // namespace node
}  // namespace dev
