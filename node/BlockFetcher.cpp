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

// The node id text of a session's peer; empty once it is gone.
std::string peerId(const p2p::SessionRef& ref) {
  const auto session = ref.lock();
  return session ? session->nodeInfo.id.toString() : std::string();
}

bool sameSession(const p2p::SessionRef& a, const p2p::SessionRef& b) {
  return !a.owner_before(b) && !b.owner_before(a);
}

// Whether `block` holds what the stored block holds, seal included.
bool sameContent(const Block& block, const std::shared_ptr<Block>& stored) {
  return stored && block.toProtoString(true) == stored->toProtoString(true);
}

// Drops the entries that lie in the past once the map holds `limit`.
void dropExpired(std::unordered_map<std::string, std::chrono::steady_clock::time_point>& until,
                 std::chrono::steady_clock::time_point now, std::size_t limit) {
  if (until.size() < limit) return;
  for (auto it = until.begin(); it != until.end();) it = it->second <= now ? until.erase(it) : ++it;
  if (until.size() >= limit) until.clear();  // all fresh: many ids at once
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
  blockchain->engine().wake().signal();  // the idle watch sleeps on it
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

void BlockFetcher::noteBlockSender(const p2p::SessionRef& sender) {
  std::lock_guard<std::mutex> lock(syncMutex);
  blockSender = sender;
}

void BlockFetcher::gapFiber() {
  core::MissingParent missing;
  while (popUnlessClosing(stopping, blockchain->missingParentChannel(), missing)) {
    const uint64_t index = missing.index;  // below the block whose parent is missing
    // The block thread waits in its push until this pop: the sender it
    // noted is the one of this block.
    p2p::SessionRef sender;
    {
      std::lock_guard<std::mutex> lock(syncMutex);
      sender = blockSender;
    }
    const std::string id = peerId(sender);
    // The sender's chain is shorter than ours: nothing to fetch from it.
    if (saturatingAdd(index, 1) < blockchain->ledger().ledgerIndex()) continue;
    {
      std::lock_guard<std::mutex> lock(syncMutex);
      const auto now = std::chrono::steady_clock::now();
      if (phase != Phase::Idle || now < quietUntil) continue;
      if (!missing.byProposer && !strangerMayStartLocked(now)) continue;
      if (!orphanMayStartLocked(id, now)) continue;
      if (!missing.byProposer) lastStrangerStart = now;
    }
    beginSynchronisation(blockchain->engine().wantsCatchUp(), saturatingAdd(index, 1));
  }
}

bool BlockFetcher::passedOverLocked(const std::string& id,
                                    std::chrono::steady_clock::time_point now) const {
  const auto it = passedOver.find(id);
  return it != passedOver.end() && now < it->second;
}

bool BlockFetcher::orphanMayStartLocked(const std::string& id,
                                        std::chrono::steady_clock::time_point now) {
  if (passedOverLocked(id, now)) return false;
  const auto last = orphanStarts.find(id);
  if (last != orphanStarts.end() && now < last->second + settings.orphanPause) return false;
  dropExpired(orphanStarts, now - settings.orphanPause, kPeerRecords);
  orphanStarts[id] = now;
  return true;
}

bool BlockFetcher::strangerMayStartLocked(std::chrono::steady_clock::time_point now) const {
  return !lastStrangerStart || now >= *lastStrangerStart + settings.strangerPause;
}

void BlockFetcher::passOverLocked(const p2p::SessionRef& peer,
                                  std::chrono::steady_clock::time_point now) {
  const std::string id = peerId(peer);
  if (id.empty()) return;
  dropExpired(passedOver, now, kPeerRecords);
  passedOver[id] = now + settings.passOver;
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
    engineToken = blockchain->engine().catchUpBegins();
    responses.clear();
    phase = Phase::Asking;
    askedAt = lastAsk = std::chrono::steady_clock::now();
    patience = catchingUp ? settings.peerWait : settings.answerWait;
    answered = false;
    shownIndex = orphanIndex;
    resume = false;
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
      attemptEnds = std::chrono::steady_clock::now() + settings.syncBound;
    }
    responses[answer.getFrom()] = index;
  }
  if (first) threads.start([this, counted] { countDown(counted); });
}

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
  // followed, peers passed over last; the other connected ones wait their
  // turn, one per session.
  std::vector<std::pair<p2p::SessionRef, uint64_t>> connected;
  for (const auto& entry : answering) {
    const p2p::SessionRef session = host->peerSession(p2p::NodeInfo(entry.first).id);
    if (session.expired()) continue;
    const bool known = std::any_of(connected.begin(), connected.end(),
                                   [&](const auto& c) { return sameSession(c.first, session); });
    if (!known) connected.emplace_back(session, entry.second);
  }
  const std::shared_ptr<Blockheader> head = headHeader();
  const uint64_t held = blockchain->ledger().ledgerIndex();
  std::unique_lock<std::mutex> lock(syncMutex);
  if (stopping.load() || counted != generation || phase != Phase::Counting) return;
  // A walk back that an earlier synchronisation left under way goes on one
  // step further back.
  Walk start;
  start.from = head;
  if (carried.from) {
    const Walk resumed = carried;
    lock.unlock();
    start = furtherBack(resumed);
    lock.lock();
    if (stopping.load() || counted != generation || phase != Phase::Counting) return;
  }
  carried = Walk();
  const auto now = std::chrono::steady_clock::now();
  std::stable_sort(connected.begin(), connected.end(), [&](const auto& a, const auto& b) {
    const bool aBack = passedOverLocked(peerId(a.first), now);
    const bool bBack = passedOverLocked(peerId(b.first), now);
    return aBack != bBack ? bBack : a.second > b.second;
  });
  if (connected.empty()) return finish(lock, counted, "no answering peer is connected");
  if (!start.from) return finish(lock, counted, "no readable block at the highest height");
  // The first request goes from the walk's point alone: peers that hold
  // it, as most do, serve from there.
  const Points points{start.from};
  followLocked(connected.front().first, connected.front().second, start, points, false, held);
  alternatives.assign(connected.begin() + 1, connected.end());
  lock.unlock();
  syncChanged.notify_all();
  requestBlocks(points);
}

std::shared_ptr<Blockheader> BlockFetcher::headHeader() const {
  for (const auto& header : blockchain->ledger().getHeaders(blockchain->ledger().ledgerHeight()))
    if (header) return header;
  return nullptr;
}

void BlockFetcher::followLocked(const p2p::SessionRef& peer, uint64_t index, const Walk& from,
                                const Points& points, bool down, uint64_t held) {
  phase = Phase::Fetching;
  followed = peer;
  followedIndex = index;
  followedEqual = index == held;
  claimSlot = blockchain->engine().slotCounter();
  walk = from;
  progressIndex = 0;
  storedAny = false;
  candidates.clear();
  requestedLocked(points, down);
}

void BlockFetcher::requestedLocked(const Points& points, bool down) {
  requested = points;
  spanned = down;
  followedSent = false;
  indexShared = false;
  forkBelow = false;
  servedSince.clear();
  deadline = std::chrono::steady_clock::now() + settings.firstBlockWait;
}

bool BlockFetcher::followNext(std::unique_lock<std::mutex>& lock, uint64_t counted) {
  const uint64_t held = blockchain->ledger().ledgerIndex();
  const auto now = std::chrono::steady_clock::now();
  while (counted == generation && phase == Phase::Fetching && !alternatives.empty()) {
    const auto next = alternatives.front();
    alternatives.erase(alternatives.begin());
    if (next.first.expired() || passedOverLocked(peerId(next.first), now)) continue;
    // The walk stays where it stood: the peers that lack our newer blocks
    // lack them whoever is followed.
    const Walk from = walk;
    const Points points = requested;
    followLocked(next.first, next.second, from, points, spanned, held);
    lock.unlock();
    requestBlocks(points);
    lock.lock();
    return true;
  }
  return false;
}

void BlockFetcher::requestBlocks(const Points& points) {
  // Every peer is asked, newest point first, in one burst: a peer in step
  // serves from the first point it holds and, serving, drops the others.
  // The broadcast thread gets copies: the points stay this fetcher's.
  for (const auto& point : points)
    syncRequestChannel->push({std::make_shared<Blockheader>(*point), false});
}

void BlockFetcher::relayLoop() {
  p2p::PeerInput<std::shared_ptr<Block>> element;
  while (!stopFlag->load() && popUnlessClosing(stopping, *syncBlockChannel, element)) {
    const std::shared_ptr<Block>& block = element.second;
    if (!block || !block->getHeader()) continue;
    if (peerLineAllowed(element.first)) LOG(INFO) << "Receive sync block: " << block->info();
    if (collectingBlocks()) note(element.first, *block);
    newBlockChannel->push(element);
  }
}

bool BlockFetcher::collectingBlocks() {
  std::lock_guard<std::mutex> lock(syncMutex);
  return phase == Phase::Fetching;
}

void BlockFetcher::note(const p2p::SessionRef& sender, const Block& block) {
  // The hash is recomputed: a header that names a stored block but holds
  // other content shows nothing. A block stored already is no progress.
  const bool sealed = block.hashMatches(blockchain->hashKey());
  const utils::h256& hash = block.getHeader()->getHash();
  const bool stored = blockchain->ledger().blockExist(hash);
  // Every block but the genesis block carries a seal; a copy of the stored
  // genesis block shows what was served too (no other stored block is read:
  // junk naming a large one costs no read).
  const bool copy = !sealed && stored && block.getIndex() <= 1 &&
                    sameContent(block, blockchain->ledger().getBlock(hash));
  std::lock_guard<std::mutex> lock(syncMutex);
  if (phase != Phase::Fetching) return;
  if (sameSession(sender, followed)) followedSent = true;
  // Only a block that existed when the followed peer answered counts.
  if ((!sealed && !copy) || block.getHeight() > saturatingAdd(claimSlot, 1)) return;
  const bool fresh = sealed && !stored;
  // A peer serves only from a block it holds: a block we lacked, or a
  // requested block itself, from a peer that showed a longer chain shows
  // that peers of the longer chain share a requested index. A peer on
  // our own branch serving our own blocks shows nothing of it.
  if (!requested.empty() && block.getIndex() >= requested.back()->getIndex() &&
      (fresh || requestedPointLocked(hash)) && showedLongerLocked(sender))
    indexShared = true;
  if (!servedLocked(sender) && servedSince.size() < kProgressCandidates)
    servedSince.push_back(sender);
  if (!fresh) return;
  if (candidates.size() >= kProgressCandidates) candidates.erase(candidates.begin());
  candidates.push_back({hash, block.getIndex(), block.getHeader()->getParentHash()});
}

bool BlockFetcher::requestedPointLocked(const utils::h256& hash) const {
  return std::any_of(requested.begin(), requested.end(),
                     [&](const auto& point) { return point->getHash() == hash; });
}

bool BlockFetcher::showedLongerLocked(const p2p::SessionRef& peer) const {
  return sameSession(peer, followed) ||
         std::any_of(alternatives.begin(), alternatives.end(),
                     [&](const auto& other) { return sameSession(other.first, peer); });
}

bool BlockFetcher::servedLocked(const p2p::SessionRef& peer) const {
  return std::any_of(servedSince.begin(), servedSince.end(),
                     [&](const auto& s) { return sameSession(s, peer); });
}

void BlockFetcher::watchLoop() {
  core::Wake& wake = blockchain->engine().wake();
  std::unique_lock<std::mutex> lock(syncMutex);
  while (!stopping.load()) {
    // Read before the look: a status change, a slot begun or the stop
    // meanwhile ends the idle sleep below at once.
    const uint64_t seen = wake.count();
    if (phase == Phase::Asking) {
      watchAsking(lock);
    } else if (phase == Phase::Fetching) {
      watchFetching(lock);
    } else if (phase == Phase::Idle) {
      const bool again = resume;
      lock.unlock();
      const bool catchUp = blockchain->engine().wantsCatchUp();
      if (catchUp || again) beginSynchronisation(catchUp, 0);
      lock.lock();
    }
    if (stopping.load()) break;
    if (phase != Phase::Idle) {
      // A synchronisation runs: its deadlines are looked at every poll.
      syncChanged.wait_for(lock, settings.watchPoll);
      continue;
    }
    // Idle: whether the engine wants a catch-up changes only with the
    // status, a pause the engine signals or a slot begun.
    lock.unlock();
    wake.waitPast(seen);
    lock.lock();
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
  std::vector<uint64_t> asked;  // the indices the request went from
  for (const auto& point : requested) asked.push_back(point->getIndex());
  std::vector<Candidate> looked;
  looked.swap(candidates);
  lock.unlock();
  const Ledger& ledger = blockchain->ledger();
  const bool indexReached = ledger.ledgerIndex() >= goal;
  uint64_t progress = 0;
  bool unjoined = false;
  std::vector<Candidate> unstored;
  for (const Candidate& candidate : looked) {
    if (ledger.blockExist(candidate.hash)) {
      progress = std::max(progress, candidate.index);
      continue;
    }
    unstored.push_back(candidate);
    // Served from a requested index on a parent we lack: the served chain
    // leaves ours further down.
    if (std::find(asked.begin(), asked.end(), candidate.index) != asked.end() &&
        !ledger.blockExist(candidate.parent))
      unjoined = true;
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
  forkBelow = forkBelow || unjoined;
  const bool advanced = progress > progressIndex;
  if (advanced) {
    // The fetch's deadline counts from its first stored block.
    if (!storedAny) fetchEnds = now + settings.syncDeadline;
    progressIndex = progress;
    storedAny = true;
    lastProgress = now;
    deadline = now + settings.blockGap;
  }
  // A chain as long as ours is reached only through the peers' blocks:
  // our index stood there before they came.
  const bool reached = indexReached && (!followedEqual || progressIndex >= goal);
  // The followed peer's chain may have grown since it answered: while
  // blocks are still stored, they are taken too.
  if (reached && now - lastProgress >= settings.streamLinger)
    return finish(lock, counted, "the reported index is reached");
  if (now >= attemptEnds || (storedAny && now >= fetchEnds)) {
    // A catch-up that was still storing blocks goes on in the next one.
    resume = storedAny && !reached;
    return finish(lock, counted, "its deadline passed");
  }
  if (advanced || now < deadline) return;
  if (storedAny) return finish(lock, counted, "no more blocks arrive");
  if (forkBelow) return stepBack(lock, counted, false);
  if (indexShared && !followedSent) {
    // Others served the requested index: the followed peer, and every
    // other that answered and sent nothing, do not serve what they showed.
    passOverLocked(followed, now);
    for (const auto& other : alternatives)
      if (!servedLocked(other.first)) passOverLocked(other.first, now);
    if (followNext(lock, counted)) return;
    return finish(lock, counted, "the peers that showed a longer chain did not serve it");
  }
  if (followedSent) {
    // Blocks this node held already are honest serving that came late;
    // only junk passes the followed peer over.
    if (!servedLocked(followed)) passOverLocked(followed, now);
    if (followNext(lock, counted)) return;
    return finish(lock, counted, "the followed peer sent no block to store");
  }
  // Nothing came: the peers lack every block the request went from.
  stepBack(lock, counted, true);
}

bool BlockFetcher::walkedOut(const Walk& at) {
  return !at.from || at.from->getHeight() <= 1 || at.depth >= kMaxBackDepth;
}

BlockFetcher::Walk BlockFetcher::furtherBack(Walk at) const {
  if (walkedOut(at)) return at;
  const uint64_t steps = std::min(at.step, kMaxBackDepth - at.depth);
  at.depth += steps;
  at.step = std::min(kMaxBackStep, saturatingAdd(at.step, at.step));
  const Ledger& ledger = blockchain->ledger();
  for (uint64_t i = 0; i < steps && at.from->getHeight() > 1; ++i) {
    std::shared_ptr<Blockheader> parent = ledger.getHeader(at.from->getParentHash());
    if (!parent) break;
    at.from = std::move(parent);
  }
  return at;
}

BlockFetcher::Points BlockFetcher::pointsDown(Walk at) const {
  Points points{at.from};
  while (!walkedOut(at)) {
    const Walk next = furtherBack(at);
    if (next.from == at.from) break;  // a parent is unreadable
    at = next;
    points.push_back(at.from);
  }
  return points;
}

void BlockFetcher::stepBack(std::unique_lock<std::mutex>& lock, uint64_t counted, bool empty) {
  if (walkedOut(walk) || (empty && spanned)) {
    // Nobody served the walk's way down: every peer that answered is
    // passed over.
    const auto now = std::chrono::steady_clock::now();
    passOverLocked(followed, now);
    for (const auto& other : alternatives) passOverLocked(other.first, now);
    walk = Walk();
    return finish(lock, counted, "no peer served blocks");
  }
  const Walk from = walk;
  // Until the request goes out, blocks of the last one still count.
  deadline = std::chrono::steady_clock::now() + settings.firstBlockWait;
  lock.unlock();
  // Served blocks that fork below: the peers hold the walk's point, one
  // step back suffices. Nothing served: they lack it, so the request goes
  // from every point down to where the walk ends at once.
  const Walk next = furtherBack(from);
  const Points points = empty ? pointsDown(next) : Points{next.from};
  lock.lock();
  if (counted != generation || phase != Phase::Fetching) return;
  walk = next;
  requestedLocked(points, empty);
  lock.unlock();
  requestBlocks(points);
  lock.lock();
}

void BlockFetcher::finish(std::unique_lock<std::mutex>& lock, uint64_t counted,
                          const char* reason) {
  if (counted != generation || phase == Phase::Idle || phase == Phase::Ending) return;
  // A walk back under way that nothing joined yet goes on in the next one.
  if (phase == Phase::Fetching && !storedAny && walk.depth > 0) carried = walk;
  phase = Phase::Ending;
  const uint64_t token = engineToken;
  responses.clear();
  alternatives.clear();
  collecting.store(false);
  candidates.clear();
  lock.unlock();
  LOG(INFO) << "Synchronisation ended, " << reason;
  // The engine learns that the peers were asked before the status leaves
  // Synchronising, so that the node returns to step at its next tick.
  blockchain->engine().catchUpEnded(token);
  status->endSynchronising();
  lock.lock();
  phase = Phase::Idle;
  quietUntil = std::chrono::steady_clock::now() + settings.retryPause;
}

}  // namespace node
}  // namespace dev
