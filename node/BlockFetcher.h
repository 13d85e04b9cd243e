// BlockFetcher: brings a node that has fallen behind up to its peers, and
// serves the peers that fall behind it.
//
// A synchronisation begins on a missing parent (missingParentChannel) of a
// block at or above this node's ledger index (one below is of a shorter
// chain), or
// when the consensus engine reports a node that is behind and has not yet
// asked its peers (a restart). The fetcher swaps the status to 2
// (synchronising), logs "进入同步状态" and asks every peer for its chain
// position with the genesis header, which every peer of the chain holds;
// while no peer answers it asks again every askInterval. One countdown
// after the first answer that shows a longer chain (an index above ours
// and at most one above the current slot: no more can exist; or, begun on
// a missing parent at our index, an index equal to ours: a branch as long
// as ours that this node lacks) it follows
// the connected peer that reported the highest index (peers passed over
// last): it asks every peer for blocks from its first block at its highest
// height, and, when no block arrives from any peer within firstBlockWait
// (the peers lack that block: this node is on a branch of its own), asks
// again, in one burst, from every block further back along its own chain
// (1, 3, 7, ... blocks back: steps that double, at most kMaxBackStep at a
// time and kMaxBackDepth in all, down to the genesis block): a peer serves
// from the first of them it holds, so one more firstBlockWait settles the
// walk. When nothing arrives from that burst either, every peer that
// answered is passed over. Nothing stored is ever deleted; the block thread
// stores what arrives and the fork choice then follows the longest chain.
//
// Progress is a block that this synchronisation received from any peer,
// whose hash recomputed from its content matches its header's, that was
// not stored when it came and is stored now. A block at or above the
// lowest index the request went from, that this node lacked or that is a
// requested block, from a peer that showed a longer chain (the followed one
// or an alternative) shows that index is shared (a peer serves only from a
// block it holds): a followed peer that sent nothing by then is passed
// over (with every other answering peer that sent nothing), and the next
// answering peer is followed; a followed peer that sent only junk (no
// block whose hash matches its content) is passed over too. Blocks served
// from a requested index whose parent this node lacks show that the served
// chain forks further down: the next request goes from one step further
// back, also when the peers hold this node's newest block. The walk back's
// position is carried into the next synchronisation while nothing joined,
// so a deep branch of its own is joined over several.
//
// It ends when the followed peer's reported index is reached (and for
// streamLinger no block was stored); when no block counted as progress
// has come for blockGap; at syncDeadline after its first stored block, or
// at the latest syncBound after the first useful answer (the next one
// begins at once when this one stored blocks and the followed peer's index
// is not reached); when no answer showed a longer chain answerWait after
// the first request (peerWait with no answer at all for
// a node catching up after its start); or when no answering peer is
// connected at the end of the countdown. Then the engine learns that the
// peers were asked, the status goes Synchronising -> Behind and the engine
// returns the node to step at its next tick. Missing parents start the
// next synchronisation only retryPause after the end of the last one, those
// of one peer at most once per orphanPause, none of a peer passed over (for
// passOver), and those of blocks that no known proposer signed at most once
// per strangerPause whoever sent them (a peer without a voter key can take
// any number of node ids), so that no peer can keep a node from proposing
// and voting.
//
// Serving: a node in step answers a position request with its highest
// index, and a block request with its blocks from the request header's
// index on, one per servePause, to the session registered for the
// sender's node id; one block request per peer is served at a time.
//
// The durations named here are the FetcherSettings given at construction.
//
// Created by the client; start() is called once on the main thread. The
// gap, responder and collector fibers (and one serving fiber per block
// request) run on that thread while it waits in a fiber-aware way; the
// relay thread, the watch thread and each countdown thread are detached
// threads. The watch thread polls only while a synchronisation runs;
// idle, it sleeps on the engine's wake (a status change, a slot begun, a
// stored block) and looks then whether the engine wants a catch-up. The
// status and `collecting` are atomic; the state of the current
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
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/Blockchain.h"
#include "core/SyncStatus.h"
#include "node/FetcherSettings.h"
#include "node/LoopGroup.h"
#include "node/PeerMessages.h"
#include "p2p/NodeInfo.h"
#include "p2p/PeerChannels.h"
#include "p2p/SyncMessages.h"

namespace dev {
namespace p2p {
class Host;
}

namespace node {

using core::Block;
using core::Blockchain;
using core::Blockheader;
using core::SyncStatus;

class BlockFetcher {
 public:
  // At most this many received blocks wait for the watch thread's look
  // (more than a blockGap of serving brings); older ones are dropped.
  static constexpr std::size_t kProgressCandidates = 64;
  // The walk back along this node's own chain for a block its peers hold:
  // at most this many blocks per request and this many in all, so that the
  // search reads a bounded part of a long chain (a branch of its own deeper
  // than that is not joined to its peers' this way).
  static constexpr uint64_t kMaxBackStep = 1024;
  static constexpr uint64_t kMaxBackDepth = 8192;
  // Peers remembered as passed over or by their last missing parent before
  // expired entries are dropped (an attacker may use many node ids; the
  // retry pause still bounds them all together).
  static constexpr std::size_t kPeerRecords = 256;

  // Stores the pointers and the settings; nothing runs before start().
  BlockFetcher(Blockchain* blockchain, SyncStatus* status, std::shared_ptr<p2p::Host> host,
               SyncRequestChannel* syncRequestChannel, p2p::RequestSyncChannel* requestSyncChannel,
               p2p::ResponseSyncChannel* responseSyncChannel, p2p::BlockChannel* syncBlockChannel,
               p2p::BlockChannel* newBlockChannel, const p2p::NodeInfo* selfInfo,
               std::atomic<bool>* stopFlag, const FetcherSettings& settings = FetcherSettings());
  ~BlockFetcher();
  BlockFetcher(const BlockFetcher&) = delete;
  BlockFetcher& operator=(const BlockFetcher&) = delete;

  // syncLoop(); called once, on the main thread.
  void start();
  // The session whose block the block thread is about to hand to the
  // blockchain: a missing parent signalled meanwhile is that peer's.
  void noteBlockSender(const p2p::SessionRef& sender);
  // Posts the gap, responder and collector fibers on the calling thread
  // (they run once it gives way to its fiber scheduler) and starts the
  // relay and watch threads.
  void syncLoop();
  // The countdown thread of the synchronisation `generation`: after
  // the countdown, stops collecting, chooses the peer to follow and sends the
  // block request (or ends the synchronisation when no answering peer is
  // connected).
  void countDown(uint64_t generation);

 private:
  // Where the current synchronisation stands (guarded by syncMutex);
  // Ending: the status is being handed back, nothing new may begin.
  enum class Phase { Idle, Asking, Counting, Fetching, Ending };
  // A received block that may count as progress once it is stored.
  struct Candidate {
    utils::h256 hash;
    uint64_t index;
    utils::h256 parent;
  };
  // Where a walk back along this node's own chain stands: the block the
  // last request went from, the next step and the blocks walked so far.
  struct Walk {
    std::shared_ptr<Blockheader> from;
    uint64_t step = 1;
    uint64_t depth = 0;
  };
  // The headers of the blocks one request goes from, newest first.
  using Points = std::vector<std::shared_ptr<Blockheader>>;

  void gapFiber();
  void responderFiber();
  void collectorFiber();
  void relayLoop();
  void watchLoop();
  // Whether a synchronisation is fetching; then the relay thread notes
  // what each sync block shows (syncMutex not held).
  bool collectingBlocks();
  void note(const p2p::SessionRef& sender, const Block& block);
  // One received request / answer / missing-parent signal.
  void serve(const p2p::RequestSyncMsg& request);
  void serveBlocks(const p2p::SessionRef& session, uint64_t fromIndex);
  void collect(const p2p::ResponseSyncMsg& answer);
  // Begins a synchronisation unless one is under way; `catchingUp`: the
  // node is behind after its start (it waits peerWait for an answer);
  // `orphanIndex`: the index of the block whose parent is missing, or 0.
  void beginSynchronisation(bool catchingUp, uint64_t orphanIndex);
  // One look of the watch thread at the synchronisation under way.
  void watchAsking(std::unique_lock<std::mutex>& lock);
  void watchFetching(std::unique_lock<std::mutex>& lock);
  // Sends the block request from each of `points` (Fetching, syncMutex
  // not held).
  void requestBlocks(const Points& points);
  // Fetching from `peer`, which reported `index`, at `walk`, with the
  // request from `points` (`down`: down to where the walk ends) while this
  // node's ledger index is `held` (syncMutex held).
  void followLocked(const p2p::SessionRef& peer, uint64_t index, const Walk& walk,
                    const Points& points, bool down, uint64_t held);
  // Marks the request from `points` as sent now (syncMutex held).
  void requestedLocked(const Points& points, bool down);
  // Whether the block of that hash is one the request went from (syncMutex
  // held).
  bool requestedPointLocked(const utils::h256& hash) const;
  // Asks from further back along this node's own chain (`empty`: nothing
  // was served, so from every point down to where the walk ends), or ends
  // when nothing was served from there either or the walk went as far as
  // it may (syncMutex held by `lock`, released meanwhile).
  void stepBack(std::unique_lock<std::mutex>& lock, uint64_t counted, bool empty);
  // The walk one step further back (1, 2, 4, ... blocks, at most
  // kMaxBackStep at a time and kMaxBackDepth in all; syncMutex not held),
  // and whether it can go no further.
  Walk furtherBack(Walk at) const;
  static bool walkedOut(const Walk& at);
  // The walk's point and every point further back to where it ends (one
  // header read per block walked; syncMutex not held).
  Points pointsDown(Walk at) const;
  // Passes over the peer of that session for passOver (syncMutex held).
  void passOverLocked(const p2p::SessionRef& peer, std::chrono::steady_clock::time_point now);
  // Whether a missing parent from the peer `id` may begin a
  // synchronisation now; records it when it may (syncMutex held).
  bool orphanMayStartLocked(const std::string& id, std::chrono::steady_clock::time_point now);
  // Whether a missing parent of a block no known proposer signed may start
  // one now: one strangerPause after the last such start, whoever sent it.
  bool strangerMayStartLocked(std::chrono::steady_clock::time_point now) const;
  bool passedOverLocked(const std::string& id, std::chrono::steady_clock::time_point now) const;
  // Whether that session sent a sealed block since the last request
  // (syncMutex held).
  bool servedLocked(const p2p::SessionRef& peer) const;
  // Whether that session is the followed peer or an alternative, one that
  // showed a longer chain (syncMutex held).
  bool showedLongerLocked(const p2p::SessionRef& peer) const;
  // The first readable header at the highest height (syncMutex not held).
  std::shared_ptr<Blockheader> headHeader() const;
  // Follows the next connected alternative that is not passed over, if
  // any, after the followed peer failed (syncMutex held by `lock`, released
  // meanwhile); false for none.
  bool followNext(std::unique_lock<std::mutex>& lock, uint64_t counted);
  // Ends synchronisation `counted` (syncMutex held by `lock`, released
  // meanwhile): the engine learns the peers were asked, the status goes
  // Synchronising -> Behind.
  void finish(std::unique_lock<std::mutex>& lock, uint64_t counted, const char* reason);
  // Runs `body` as a detached fiber on this thread, counted in liveFibers.
  template <typename Body>
  void postFiber(Body body);

  Blockchain* const blockchain;
  SyncStatus* const status;
  const std::shared_ptr<p2p::Host> host;
  SyncRequestChannel* const syncRequestChannel;
  p2p::RequestSyncChannel* const requestSyncChannel;
  p2p::ResponseSyncChannel* const responseSyncChannel;
  p2p::BlockChannel* const syncBlockChannel;
  p2p::BlockChannel* const newBlockChannel;
  const p2p::NodeInfo* const selfInfo;
  std::atomic<bool>* const stopFlag;
  const FetcherSettings settings;
  std::atomic<bool> collecting{false};

  // Guards the members down to `deadline`; a leaf lock, never held across a
  // channel operation, a fiber switch or a call into the host or ledger.
  std::mutex syncMutex;
  std::condition_variable syncChanged;  // wakes the watch and countdown
  // The answering node's address text -> the ledger index it reported.
  std::unordered_map<std::string, uint64_t> responses;
  uint64_t generation = 0;   // counts synchronisations; tags their threads
  uint64_t engineToken = 0;  // the engine's catchUpBegins at this one's start
  Phase phase = Phase::Idle;
  std::chrono::steady_clock::time_point deadline;  // Fetching ends, unless progress
  // Asking: when it began, when the last request went out, its patience,
  // and whether any peer answered (also with no longer chain).
  std::chrono::steady_clock::time_point askedAt;
  std::chrono::steady_clock::time_point lastAsk;
  std::chrono::milliseconds patience;
  bool answered = false;
  // The index of the block whose parent was missing when this
  // synchronisation began (0: begun by a start behind): when it equals our
  // index, an answer of that index counts, the peer may hold that branch.
  uint64_t shownIndex = 0;
  // Fetching: the followed peer (its session, its reported index, the slot
  // when it was chosen), the walk back (the block the request went from
  // and how far back the next one goes), the highest index counted as
  // progress, whether any was stored, and what came since the request went
  // out: a block of the followed peer, a sealed block at the requested
  // index from any peer, a block there whose parent we lack, and the
  // sessions that sent sealed blocks.
  p2p::SessionRef followed;
  uint64_t followedIndex = 0;
  bool followedEqual = false;  // its index equalled ours when chosen
  uint64_t claimSlot = 0;
  Walk walk;
  // The blocks the last request went from, and whether they reach down to
  // where the walk ends.
  Points requested;
  bool spanned = false;
  uint64_t progressIndex = 0;
  bool storedAny = false;
  bool followedSent = false;
  bool indexShared = false;
  bool forkBelow = false;
  std::vector<p2p::SessionRef> servedSince;
  std::chrono::steady_clock::time_point lastProgress;
  // syncBound after the first useful answer; syncDeadline after the
  // first stored block (once storedAny).
  std::chrono::steady_clock::time_point attemptEnds;
  std::chrono::steady_clock::time_point fetchEnds;
  // The walk back carried into the next synchronisation (no `from`: none),
  // and whether the next one begins at once (a catch-up cut by its deadline).
  Walk carried;
  bool resume = false;
  // Peers (node id text) passed over, until when; the last time each
  // peer's missing parent began a synchronisation. Expired entries are
  // dropped once either holds kPeerRecords.
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> passedOver;
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> orphanStarts;
  std::optional<std::chrono::steady_clock::time_point> lastStrangerStart;
  // The sender of the block the block thread is handing in.
  p2p::SessionRef blockSender;
  // The other connected peers that showed a longer chain, best first: the
  // next is followed when the followed one serves nothing that is stored,
  // so a peer that lies about its chain costs one turn, not the catch-up.
  std::vector<std::pair<p2p::SessionRef, uint64_t>> alternatives;

  std::vector<Candidate> candidates;
  // Missing parents before this wait (after a synchronisation's end).
  std::chrono::steady_clock::time_point quietUntil;
  // Set by the destructor (under syncMutex, so waits on syncChanged see it).
  std::atomic<bool> stopping{false};

  // Peers whose block request a serving fiber is working on (main-thread
  // fibers only, so unlocked).
  std::unordered_set<std::string> serving;
  // Fibers started and not yet returned (read by the destructor).
  std::atomic<int> liveFibers{0};
  LoopGroup threads;
};

}  // namespace node
}  // namespace dev
