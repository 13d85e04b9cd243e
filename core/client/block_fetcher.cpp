/*
 * Takes one synchronisation at a time through Idle, Asking, Counting and Fetching, and serves
 * blocks to peers. gapFiber() starts it, the first useful answer in collect() starts a countDown()
 * thread, that thread sends the block request, relayLoop() passes arriving blocks on, and
 * watchLoop() ends the phases that have a deadline. Phase, deadline, answers and generation change
 * under syncMutex. Entering Asking or Fetching must be followed by a notify, as the watch thread
 * may be waiting without a time limit.
 */
#include "core/client/block_fetcher.h"

#include <glog/logging.h>

#include <algorithm>
#include <boost/fiber/fiber.hpp>
#include <boost/fiber/operations.hpp>
#include <utility>
#include <vector>

#include "core/client/ChannelPop.h"
#include "p2p/BlockMessages.h"
#include "p2p/Host.h"

namespace dev {
namespace core {

namespace {

// How often the destructor looks whether the fibers of its thread are done.
constexpr std::chrono::milliseconds kFiberExitPoll{1};

// A copy of the header of the first readable block of the list; null when
// none is readable.
std::shared_ptr<Blockheader> firstHeader(const Ledger::Blocks& blocks) {
  for (const auto& block : blocks)
    if (block) return std::make_shared<Blockheader>(*block->getHeader());
  return nullptr;
}

}  // namespace

BlockFetcher::BlockFetcher(Blockchain* blockchain, SyncStatus* status,
                           std::shared_ptr<p2p::Host> host,
                           p2p::RequestSyncChannel* requestSyncChannel,
                           p2p::ResponseSyncChannel* responseSyncChannel,
                           p2p::BlockChannel* syncBlockChannel, p2p::BlockChannel* newBlockChannel,
                           const p2p::NodeInfo* selfInfo, std::atomic<bool>* stopFlag)
    : blockchain(blockchain),
      status(status),
      host(std::move(host)),
      requestSyncChannel(requestSyncChannel),
      responseSyncChannel(responseSyncChannel),
      syncBlockChannel(syncBlockChannel),
      newBlockChannel(newBlockChannel),
      selfInfo(selfInfo),
      stopFlag(stopFlag) {}

BlockFetcher::~BlockFetcher() {
  {
    // Without the mutex the flag could change between a waiter's test and its wait, and the notify
    // would be lost.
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
  // Comes after the fibers are done, as the collector fiber can start another countdown thread
  // until then.
  threads.waitAll();
}

void BlockFetcher::start() { syncLoop(); }

template <typename Body>
void BlockFetcher::postFiber(Body body) {
  // Counted before the launch, because a posted fiber does not run at once and the destructor must
  // already wait for it. The decrement comes last: after it the fiber uses this object no more.
  ++liveFibers;
  boost::fibers::fiber(boost::fibers::launch::post, [this, body = std::move(body)] {
    body();
    --liveFibers;
  }).detach();
}

void BlockFetcher::syncLoop() {
  postFiber([this] { gapFiber(); });
  postFiber([this] { responderFiber(); });
  postFiber([this] { collectorFiber(); });
  threads.start([this] { relayLoop(); });
  threads.start([this] { watchLoop(); });
}

void BlockFetcher::gapFiber() {
  uint64_t index = 0;  // the value is not used: the request starts from our head
  while (popUnlessClosing(stopping, blockchain->missingParentChannel(), index)) {
    // Signals that come in during a synchronisation are dropped, so a parent still missing
    // afterwards has to be reported again.
    if (status->load() == kSyncSynchronising) continue;  // one is under way
    beginSynchronisation();
  }
}

void BlockFetcher::beginSynchronisation() {
  std::shared_ptr<Blockheader> head = firstHeader(blockchain->ledger().getMaxIndexBlock());
  if (!head) {
    LOG(ERROR) << "No readable block at the highest index: no synchronisation";
    return;
  }
  LOG(INFO) << "进入同步状态";
  {
    std::lock_guard<std::mutex> lock(syncMutex);
    // A countdown thread keeps the number it was started with and gives up on finding another: one
    // tagged 4 stops when the count is 5.
    ++generation;
    responses.clear();
    phase = Phase::Asking;
    deadline = std::chrono::steady_clock::now() + kAnswerWait;
    status->store(kSyncSynchronising);
    collecting.store(true);
  }
  syncChanged.notify_all();
  // Sent last, since collect() drops answers until status, phase and collecting are set.
  host->syncRequestChannel.push({std::move(head), true});
}

void BlockFetcher::responderFiber() {
  p2p::PeerInput<p2p::RequestSyncMsg> element{p2p::SessionRef(), p2p::RequestSyncMsg("", nullptr)};
  while (popUnlessClosing(stopping, *requestSyncChannel, element)) serve(element.second);
}

void BlockFetcher::serve(const p2p::RequestSyncMsg& request) {
  if (status->load() != kSyncInStep) return;  // only a node in step serves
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
  // Entered before the fiber is posted, so a second request popped before that fiber first runs is
  // dropped too.
  if (!serving.insert(peer).second) return;  // this peer is being served already
  const uint64_t fromIndex = header->getIndex();
  postFiber([this, peer, session, fromIndex] {
    serveBlocks(session, fromIndex);
    serving.erase(peer);
  });
}

void BlockFetcher::serveBlocks(const p2p::SessionRef& session, uint64_t fromIndex) {
  const Ledger& ledger = blockchain->ledger();
  // The end is read anew on each turn, so blocks added during the serving are sent as well. From
  // 10 with a ledger index of 12, the blocks at 10, 11 and 12 go out; a start beyond the end sends
  // nothing.
  for (uint64_t index = fromIndex; index <= ledger.ledgerIndex(); ++index) {
    for (const auto& block : ledger.getBlockByIndex(index)) {
      if (stopping.load() || stopFlag->load() || session.expired()) return;
      if (!block) continue;
      p2p::SyncBlockMsg message(selfInfo->enode, block);
      host->tcpSend(session, &message);
      // A pause of this fiber only: the other fibers go on meanwhile.
      boost::this_fiber::sleep_for(kServePause);
    }
  }
}

void BlockFetcher::collectorFiber() {
  p2p::PeerInput<p2p::ResponseSyncMsg> element{p2p::SessionRef(), p2p::ResponseSyncMsg("", 0)};
  while (!stopFlag->load() && popUnlessClosing(stopping, *responseSyncChannel, element))
    collect(element.second);
}

void BlockFetcher::collect(const p2p::ResponseSyncMsg& answer) {
  if (status->load() != kSyncSynchronising || !collecting.load()) return;
  // With a ledger index of 50 here, an answer of 50 is dropped and one of 51 counts.
  if (answer.getLedgerIndex() <= blockchain->ledger().ledgerIndex()) return;
  uint64_t counted = 0;
  bool first = false;
  {
    std::lock_guard<std::mutex> lock(syncMutex);
    // Tested under the lock, as the watch thread may have ended the synchronisation since the
    // tests above.
    if (phase != Phase::Asking && phase != Phase::Counting) return;
    // An empty map marks the first answer, which alone starts a countdown; a later answer from the
    // same node replaces its entry.
    if (responses.empty()) {
      first = true;
      phase = Phase::Counting;
      counted = generation;
    }
    responses[answer.getFrom()] = answer.getLedgerIndex();
  }
  if (first) threads.start([this, counted] { countDown(counted); });
}

void BlockFetcher::countDown(uint64_t counted) {
  std::vector<std::string> answering;  // the answering nodes' address texts
  {
    std::unique_lock<std::mutex> lock(syncMutex);
    // The predicate keeps other notifies from cutting the countdown short.
    syncChanged.wait_for(lock, kCountdown, [this] { return stopping.load(); });
    if (stopping.load() || counted != generation) return;
    collecting.store(false);
    if (responses.empty()) {
      phase = Phase::Idle;
      status->store(kSyncInStep);
      return;
    }
    for (const auto& entry : responses) answering.push_back(entry.first);
  }
  // Any answering peer still connected will do: the request goes to every
  // session, and each peer that can serve it answers.
  const bool connected = std::any_of(
      answering.begin(), answering.end(),
      [this](const std::string& text) { return host->havePeerSession(p2p::NodeInfo(text).id); });
  std::shared_ptr<Blockheader> head =
      connected ? firstHeader(blockchain->ledger().getHighestBlocks()) : nullptr;
  {
    std::lock_guard<std::mutex> lock(syncMutex);
    // The lock was released for the host and ledger calls, so the state is checked anew.
    if (stopping.load() || counted != generation) return;
    if (!head) {
      endLocked(connected ? "no readable block at the highest height"
                          : "no answering peer is connected");
      return;
    }
    phase = Phase::Fetching;
    deadline = std::chrono::steady_clock::now() + kBlockGap;
  }
  syncChanged.notify_all();
  // Every peer is asked; those in step that hold the header's block answer.
  host->syncRequestChannel.push({std::move(head), false});
  {
    std::lock_guard<std::mutex> lock(syncMutex);
    // The gap is counted from the end of the push, however long that took, unless the watch thread
    // has ended the phase meanwhile.
    if (counted == generation && phase == Phase::Fetching)
      deadline = std::max(deadline, std::chrono::steady_clock::now() + kBlockGap);
  }
}

void BlockFetcher::relayLoop() {
  p2p::PeerInput<std::shared_ptr<Block>> element;
  while (!stopFlag->load() && popUnlessClosing(stopping, *syncBlockChannel, element)) {
    if (!element.second) continue;
    LOG(INFO) << "Receive sync block: " << element.second->info();
    {
      std::lock_guard<std::mutex> lock(syncMutex);
      // No notify is needed: the watch thread wakes at the old deadline, finds a later one and
      // waits again. A block 2 s after the request moves the end from 3 s to 5 s.
      if (phase == Phase::Fetching) deadline = std::chrono::steady_clock::now() + kBlockGap;
    }
    newBlockChannel->push(element);
  }
}

void BlockFetcher::watchLoop() {
  std::unique_lock<std::mutex> lock(syncMutex);
  while (!stopping.load()) {
    // Idle waits for a new synchronisation and Counting is ended by its countdown thread, so
    // neither has a deadline here.
    if (phase != Phase::Asking && phase != Phase::Fetching) {
      syncChanged.wait(lock);
    } else if (std::chrono::steady_clock::now() < deadline) {
      syncChanged.wait_until(lock, deadline);
    } else {
      endLocked(phase == Phase::Asking ? "no peer showed a longer chain" : "no more blocks arrive");
    }
  }
}

void BlockFetcher::endLocked(const char* reason) {
  responses.clear();
  collecting.store(false);
  phase = Phase::Idle;
  LOG(INFO) << "Synchronisation ended, " << reason;
  // The exchange changes the status only if it is still synchronising, so a value set elsewhere
  // meanwhile is kept. On failure it writes to its first argument, hence the local variable.
  int synchronising = kSyncSynchronising;
  status->compare_exchange_strong(synchronising, kSyncBehind);
}

}  // namespace core
}  // namespace dev
