// BlockFetcher: brings a node that has fallen behind up to its peers, and
// serves the peers that fall behind it.
//
// A synchronisation: the blockchain reports a block whose parent is missing
// (missingParentChannel); the fetcher sets the status to 2 (synchronising)
// and asks every peer for its chain position (a request with preRequest
// true carrying the header of its first block at its highest index). One
// second after the first answer that shows a longer chain (the countdown)
// it asks every peer again (preRequest false, the header of its first block
// at its highest height), and feeds the blocks peers send into the client's
// block channel. The synchronisation ends when no useful answer came within
// kAnswerWait of the first request, when no peer that answered is still
// connected at the end of the countdown, or when no block has arrived for
// kBlockGap after the second request: the answers are forgotten and the
// status becomes 1 (behind); the consensus engine returns the node to step
// by its own rule, and a later missing parent starts a new synchronisation.
//
// Serving: a node in step answers a position request with its highest
// index, and a block request with its blocks from the request header's
// index on, one per kServePause, to the session registered for the
// sender's node id; one block request per peer is served at a time.
//
// Created by the client; start() is called once on the main thread. The
// gap, responder and collector fibers (and one serving fiber per block
// request) run on that thread while it waits in a fiber-aware way; the
// relay thread, the watch thread and each countdown thread are detached
// threads. The status and `collecting` are atomic; the state of the current
// synchronisation is guarded by syncMutex.
//
// Destruction (never in a running node) closes the channels it takes from,
// wakes its threads and waits for them and for its fibers; it must run on
// the thread that called start(), and the client's block channel must be
// closed or drained. Neither copyable nor movable.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/SyncStatus.h"
#include "core/blockchain.h"
#include "core/client/LoopGroup.h"
#include "p2p/NodeInfo.h"
#include "p2p/PeerChannels.h"
#include "p2p/SyncMessages.h"

namespace dev {
namespace p2p {
class Host;
}

namespace core {

class BlockFetcher {
 public:
  // The countdown between the first useful answer and the second request.
  static constexpr std::chrono::seconds kCountdown{1};
  // A synchronisation whose first request got no useful answer by then
  // ends: peers answer a position request at once, so 3 s is ample.
  static constexpr std::chrono::seconds kAnswerWait{3};
  // A synchronisation ends when no block has arrived for this long after
  // its second request: a serving peer sends one every kServePause.
  static constexpr std::chrono::seconds kBlockGap{3};
  // The pause between two blocks sent to a requesting peer (ten a second).
  static constexpr std::chrono::milliseconds kServePause{100};

  // Stores the pointers; nothing runs before start().
  BlockFetcher(Blockchain* blockchain, SyncStatus* status, std::shared_ptr<p2p::Host> host,
               p2p::RequestSyncChannel* requestSyncChannel,
               p2p::ResponseSyncChannel* responseSyncChannel, p2p::BlockChannel* syncBlockChannel,
               p2p::BlockChannel* newBlockChannel, const p2p::NodeInfo* selfInfo,
               std::atomic<bool>* stopFlag);
  ~BlockFetcher();
  BlockFetcher(const BlockFetcher&) = delete;
  BlockFetcher& operator=(const BlockFetcher&) = delete;

  // syncLoop(); called once, on the main thread.
  void start();
  // Posts the gap, responder and collector fibers on the calling thread
  // (they run once it gives way to its fiber scheduler) and starts the
  // relay and watch threads.
  void syncLoop();
  // The countdown thread of the synchronisation `generation`: after
  // kCountdown, stops collecting and sends the second request (or ends the
  // synchronisation when no answering peer is connected).
  void countDown(uint64_t generation);

 private:
  // Where the current synchronisation stands (guarded by syncMutex).
  enum class Phase { Idle, Asking, Counting, Fetching };

  void gapFiber();
  void responderFiber();
  void collectorFiber();
  void relayLoop();
  void watchLoop();
  // One received request / answer / missing-parent signal.
  void serve(const p2p::RequestSyncMsg& request);
  void serveBlocks(const p2p::SessionRef& session, uint64_t fromIndex);
  void collect(const p2p::ResponseSyncMsg& answer);
  void beginSynchronisation();
  // Ends the current synchronisation (syncMutex held): answers forgotten,
  // collecting false, status 2 -> 1.
  void endLocked(const char* reason);
  // Runs `body` as a detached fiber on this thread, counted in liveFibers.
  template <typename Body>
  void postFiber(Body body);

  Blockchain* const blockchain;
  SyncStatus* const status;
  const std::shared_ptr<p2p::Host> host;
  p2p::RequestSyncChannel* const requestSyncChannel;
  p2p::ResponseSyncChannel* const responseSyncChannel;
  p2p::BlockChannel* const syncBlockChannel;
  p2p::BlockChannel* const newBlockChannel;
  const p2p::NodeInfo* const selfInfo;
  std::atomic<bool>* const stopFlag;
  std::atomic<bool> collecting{false};

  // Guards the members down to `deadline`; a leaf lock, never held across a
  // channel operation, a fiber switch or a call into the host or ledger.
  std::mutex syncMutex;
  std::condition_variable syncChanged;  // wakes the watch and countdown
  // The answering node's address text -> the ledger index it reported.
  std::unordered_map<std::string, uint64_t> responses;
  uint64_t generation = 0;  // counts synchronisations; tags their threads
  Phase phase = Phase::Idle;
  std::chrono::steady_clock::time_point deadline;  // Asking / Fetching ends
  // Set by the destructor (under syncMutex, so waits on syncChanged see it).
  std::atomic<bool> stopping{false};

  // Peers whose block request a serving fiber is working on (main-thread
  // fibers only, so unlocked).
  std::unordered_set<std::string> serving;
  // Fibers started and not yet returned (read by the destructor).
  std::atomic<int> liveFibers{0};
  LoopGroup threads;
};

}  // namespace core
}  // namespace dev
