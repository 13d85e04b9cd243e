// The block fetcher inside a running client: a synchronisation from the
// missing parent to its end and the next one, and the serving of peers'
// synchronisation requests. The fetcher's fibers run on the test thread,
// which is the node's main thread here, whenever a test waits; its watch
// thread, which begins a catch-up once the status falls behind, runs apart.
// The node's fetcher runs on short durations, so that each synchronisation
// runs its course in a fraction of a second.
#include <gtest/gtest.h>

#include "node/FetcherSettings.h"
#include "p2p/BlockMessages.h"
#include "p2p/Host.h"
#include "p2p/PeerLogLimit.h"
#include "p2p/SyncMessages.h"
#include "proto/message.pb.h"
#include "tests/node/ClientHarness.h"
#include "tests/support/SyncStates.h"

namespace clienttest {
namespace {

using dev::core::SyncState;
using dev::node::BlockFetcher;
using dev::node::FetcherSettings;
using dev::test::driveTo;
constexpr SyncState kSyncBehind = SyncState::Behind;
constexpr SyncState kSyncInStep = SyncState::InStep;
constexpr SyncState kSyncSynchronising = SyncState::Synchronising;
using dev::utils::h256;

const unsigned char* bytesOf(const std::string& payload) {
  return reinterpret_cast<const unsigned char*>(payload.data());
}

// The next synchronisation request a peer received.
std::optional<dev::p2p::RequestSyncMsg> nextRequest(Peer& peer,
                                                    std::chrono::milliseconds timeout = kPatience) {
  const auto payload = peer.next(RequestSyncPacket, timeout);
  if (!payload) return std::nullopt;
  return dev::p2p::RequestSyncMsg(bytesOf(*payload), static_cast<int>(payload->size()));
}

h256 hashOf(const BlockPtr& block) {
  return block->getHeader()->getHash();
}

// A block of `node`'s chain at any height: every round of a branch that
// fills each height holds the genesis voters in the order of round 1.
BlockPtr blockOf(const Node& node, const BlockPtr& parent, uint64_t height, uint64_t timestamp,
                 const std::string& extra) {
  return harness::childOf(parent, height, node.proposerOf(height), timestamp,
                          [&](dev::core::Block& b) { b.getHeader()->setExtraData(extra); });
}

// `node`'s own branch on its genesis block, heights 2..top stamped `back`
// seconds before now less the height, stored; the genesis block first.
std::vector<BlockPtr> storedBranch(Node& node, uint64_t top, uint64_t back) {
  std::vector<BlockPtr> own{node.genesisBlock()};
  for (uint64_t height = 2; height <= top; ++height) {
    own.push_back(blockOf(node, own.back(), height, node.now() - back + height, "own"));
    EXPECT_TRUE(node.ledger().storageNewBlock(own.back()));
  }
  return own;
}

// The durations a test waits through are short. The others stay long enough
// for a loopback exchange on a loaded machine: a peer's answer comes within
// askInterval and answerWait of the request, its first block within
// firstBlockWait, and blockGap and servePause keep their defaults, which the
// tests bound from above.
FetcherSettings quick() {
  FetcherSettings settings;
  settings.countdown = 50ms;
  settings.answerWait = 400ms;
  settings.peerWait = 1000ms;
  settings.askInterval = 300ms;
  settings.firstBlockWait = 400ms;
  settings.retryPause = 300ms;
  settings.streamLinger = 50ms;
  settings.watchPoll = 10ms;
  settings.syncDeadline = 2500ms;
  settings.syncBound = 6000ms;
  settings.passOver = 1500ms;
  settings.orphanPause = 1500ms;
  settings.strangerPause = 4000ms;
  return settings;
}

NodeOptions quickFetcher(const FetcherSettings& settings = quick()) {
  NodeOptions options;
  options.fetcher = settings;
  return options;
}

// How long a test waits for a request that comes at once if it comes at all
// (the one a missing parent starts once the retry pause is over, or a
// faulty one that a countdown would send).
constexpr std::chrono::milliseconds kPrompt = 100ms;

class Fetcher : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(a.connected());
    ASSERT_TRUE(b.connected());
    node.at(30);  // slot 7
  }

  SyncState status() const { return static_cast<SyncState>(node.client->syncStatus()); }
  // From the log line of the first synchronisation's end to the one that
  // begins the second: the pause between them.
  std::chrono::steady_clock::duration pauseBeforeTheSecond() const {
    const auto ended = log.timeOf(google::GLOG_INFO, "Synchronisation ended");
    const auto began = log.timeOf(google::GLOG_INFO, "进入同步状态", 1);
    EXPECT_TRUE(ended && began);
    if (!ended || !began) return {};
    return *began - *ended;
  }
  // A block whose parent the node lacks, sent by peer a (or `from`),
  // signed by its height's proposer or (`stranger`) by a key no voter holds.
  void sendOrphan(const std::string& extra) { sendOrphan(a, extra); }
  void sendOrphan(Peer& from, const std::string& extra, bool stranger = false) {
    const BlockPtr absent = node.blockAt(node.genesisBlock(), 2, node.now() - 2, "absent " + extra);
    const BlockPtr orphan =
        stranger
            ? harness::childOf(absent, 3, strangerKey, node.now() - 1,
                               [&](dev::core::Block& b) { b.getHeader()->setExtraData(extra); })
            : node.blockAt(absent, 3, node.now() - 1, extra);
    from.send(dev::p2p::NewBlockMsg(from.text(), orphan));
  }
  // A block whose parent the node lacks, above the node's newest block.
  void sendOrphanAbove(const std::string& extra) {
    const BlockPtr head = node.ledger().getHighestBlocks().at(0);
    const BlockPtr absent =
        blockOf(node, head, head->getHeight() + 1, node.now() - 2, "absent " + extra);
    a.send(dev::p2p::NewBlockMsg(
        a.text(), blockOf(node, absent, head->getHeight() + 2, node.now() - 1, extra)));
  }
  // Whether `from`'s missing parents (of blocks a `stranger` signed)
  // begin a synchronisation within `wait` (one a prompt apart).
  bool orphansBegin(Peer& from, std::chrono::milliseconds wait, bool stranger = false) {
    while (nextRequest(from, 0ms)) {
    }  // requests sent before
    const auto end = std::chrono::steady_clock::now() + wait;
    for (int sent = 0; std::chrono::steady_clock::now() < end; ++sent) {
      sendOrphan(from, "probe " + std::to_string(sent), stranger);
      if (nextRequest(from, kPrompt)) return true;
    }
    return false;
  }
  // A chain of the peers' on `parent`, heights from..to, one a height.
  std::vector<BlockPtr> theirChain(BlockPtr parent, uint64_t from, uint64_t to) {
    std::vector<BlockPtr> chain;
    for (uint64_t height = from; height <= to; ++height) {
      parent = blockOf(node, parent, height, node.now() - 20 + height, "theirs");
      chain.push_back(parent);
    }
    return chain;
  }

  harness::LogCapture log;
  const KeyPtr strangerKey = harness::keyNumber(12);
  const FetcherSettings settings = quick();
  Node node{quickFetcher()};
  Peer a{node};
  Peer b{node};
};

TEST_F(Fetcher, SynchronisationRunsFromMissingParentToItsEndAndAnotherMayFollow) {
  // Enter: one request for the chain position, with the newest block's header.
  sendOrphan("first");
  auto first = nextRequest(a);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->getPreRequest());
  EXPECT_EQ(first->getHeader()->getHash(), hashOf(node.genesisBlock()));
  ASSERT_TRUE(nextRequest(b));
  EXPECT_EQ(status(), kSyncSynchronising);
  EXPECT_EQ(log.count(google::GLOG_INFO, "进入同步状态"), 1u);

  // While synchronising, another missing parent starts nothing.
  sendOrphan("second");
  // An answer that is not above our own index counts for nothing; a's does.
  b.send(dev::p2p::ResponseSyncMsg(b.text(), 1));
  const auto answered = std::chrono::steady_clock::now();
  a.send(dev::p2p::ResponseSyncMsg(a.text(), 5));

  // One countdown later: the request for blocks, from our highest height.
  auto second = nextRequest(a);
  ASSERT_TRUE(second);
  EXPECT_GE(std::chrono::steady_clock::now() - answered, settings.countdown);
  EXPECT_FALSE(second->getPreRequest());
  EXPECT_EQ(second->getHeader()->getHash(), hashOf(node.ledger().getHighestBlocks().at(0)));
  auto secondAtB = nextRequest(b);
  ASSERT_TRUE(secondAtB);
  EXPECT_FALSE(secondAtB->getPreRequest());
  EXPECT_EQ(log.count(google::GLOG_INFO, "进入同步状态"), 1u);

  // The blocks a sends are stored, each checked against its round.
  BlockPtr parent = node.genesisBlock();
  std::chrono::steady_clock::time_point lastBlock;
  for (uint64_t height = 2; height <= 5; ++height) {
    parent = harness::childOf(parent, height, node.proposerOf(height), node.now() - 10 + height);
    lastBlock = std::chrono::steady_clock::now();
    a.send(dev::p2p::SyncBlockMsg(a.text(), parent));
  }
  ASSERT_TRUE(eventually([&] { return node.ledger().blockExist(hashOf(parent)); }));
  EXPECT_EQ(node.ledger().ledgerHeight(), 5u);
  EXPECT_EQ(log.count(google::GLOG_INFO, "Receive sync block: "), 4u);

  // The index a reported is reached: the node is behind, no longer
  // synchronising, well before a gap of blockGap.
  ASSERT_TRUE(eventually([&] { return status() == kSyncBehind; }));
  EXPECT_LT(std::chrono::steady_clock::now() - lastBlock, settings.blockGap);
  EXPECT_EQ(log.count(google::GLOG_INFO, "Synchronisation ended, the reported index is reached"),
            1u);

  // The consensus engine returns it to step at the current slot.
  node.chain().engine().tick();
  EXPECT_EQ(status(), kSyncInStep);
  EXPECT_EQ(log.count(google::GLOG_INFO, "同步完成"), 1u);

  // A later missing parent starts a new synchronisation, once retryPause
  // has passed since the end, again asking with the genesis header.
  std::optional<dev::p2p::RequestSyncMsg> again;
  for (int attempt = 0; !again && attempt < 200; ++attempt) {
    sendOrphanAbove("third " + std::to_string(attempt));
    again = nextRequest(a, kPrompt);
  }
  ASSERT_TRUE(again);
  EXPECT_GE(pauseBeforeTheSecond(), settings.retryPause);
  EXPECT_TRUE(again->getPreRequest());
  EXPECT_EQ(again->getHeader()->getHash(), hashOf(node.genesisBlock()));
  EXPECT_EQ(status(), kSyncSynchronising);
  EXPECT_EQ(log.count(google::GLOG_INFO, "进入同步状态"), 2u);
}

TEST_F(Fetcher, SynchronisationWithoutALongerChainEndsAfterTheAnswerWait) {
  const auto asked = std::chrono::steady_clock::now();
  sendOrphan("first");
  ASSERT_TRUE(nextRequest(a));
  b.send(dev::p2p::ResponseSyncMsg(b.text(), 1));  // not above our index
  ASSERT_TRUE(eventually([&] { return status() == kSyncBehind; }));
  EXPECT_GE(std::chrono::steady_clock::now() - asked, settings.answerWait);
  EXPECT_EQ(log.count(google::GLOG_INFO, "Synchronisation ended, no peer showed a longer chain"),
            1u);

  // No request for blocks went out. Missing parents start the next
  // synchronisation only retryPause later.
  std::optional<dev::p2p::RequestSyncMsg> next;
  for (int attempt = 0; !next && attempt < 200; ++attempt) {
    sendOrphan("again " + std::to_string(attempt));
    next = nextRequest(a, kPrompt);
  }
  ASSERT_TRUE(next);
  EXPECT_GE(pauseBeforeTheSecond(), settings.retryPause);
  EXPECT_TRUE(next->getPreRequest());
  EXPECT_EQ(log.count(google::GLOG_INFO, "进入同步状态"), 2u);
}

TEST_F(Fetcher, SynchronisationWhoseAnsweringPeerIsNotConnectedEndsAfterTheCountdown) {
  sendOrphan("first");
  ASSERT_TRUE(nextRequest(a));
  // Handed in as a packet loop would, from a node that has no session
  // (any more); collected when the push returns (the collector runs here).
  // Slot 7: an index of 8 may be true.
  const std::string gone = dev::p2p::test::enodeOf(dev::p2p::test::randomId(), 4998);
  node.client->getPeerMessages().responseSyncChannel.push(
      {dev::p2p::SessionRef(), dev::p2p::ResponseSyncMsg(gone, 8)});
  ASSERT_TRUE(eventually([&] { return status() == kSyncBehind; }));
  EXPECT_EQ(log.count(google::GLOG_INFO, "Synchronisation ended, no answering peer is connected"),
            1u);
  EXPECT_EQ(a.count(RequestSyncPacket), 1u);
}

TEST_F(Fetcher, APeerThatAnswersAndSendsJunkCannotHoldTheNodeSynchronising) {
  const struct {
    const char* name;
    uint64_t index;  // slot 7: 8 may be true, a million is not
  } table[] = {{"an index that cannot be true", 1000000}, {"an index that may be true", 8}};
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    driveTo(node.client->getStatus(), kSyncInStep);
    bool synchronising = false;
    for (int attempt = 0; !synchronising && attempt < 200; ++attempt) {  // past any retry pause
      sendOrphan(std::string(row.name) + std::to_string(attempt));
      synchronising = eventually([&] { return status() == kSyncSynchronising; }, kPrompt);
    }
    ASSERT_TRUE(synchronising);
    a.send(dev::p2p::ResponseSyncMsg(a.text(), row.index));
    // Junk blocks, sealed wrongly and never stored, ten or more in the
    // course of either synchronisation.
    const auto junkPace =
        std::min(settings.answerWait, settings.countdown + settings.firstBlockWait) / 10;
    auto lastJunk = std::chrono::steady_clock::now() - 1s;
    unsigned junk = 0;
    const bool left = eventually(
        [&] {
          if (std::chrono::steady_clock::now() - lastJunk >= junkPace) {
            BlockPtr block =
                node.blockAt(node.genesisBlock(), 2, node.now(), "junk " + std::to_string(junk));
            block->getHeader()->setExtraData("changed after sealing " + std::to_string(junk++));
            a.send(dev::p2p::SyncBlockMsg(a.text(), block));
            lastJunk = std::chrono::steady_clock::now();
          }
          return status() != kSyncSynchronising;
        },
        settings.countdown + settings.answerWait + settings.firstBlockWait + 2s);
    ASSERT_TRUE(left) << junk << " junk blocks";
    EXPECT_GT(junk, 5u);
    EXPECT_EQ(status(), kSyncBehind);
    node.chain().engine().tick();
    EXPECT_EQ(status(), kSyncInStep);
    EXPECT_EQ(node.ledger().ledgerIndex(), 1u);
  }
}

TEST_F(Fetcher, AFloodOfSyncBlocksFromOnePeerWritesAFewLines) {
  // One block many times over, then its child: once the child is stored,
  // every frame before it has been relayed.
  const BlockPtr copied = node.blockAt(node.genesisBlock(), 2, node.now() - 2);
  const BlockPtr last = node.blockAt(copied, 3, node.now() - 1);
  const dev::p2p::SyncBlockMsg copy(a.text(), copied);
  for (int i = 0; i < 2000; ++i) a.send(copy);
  a.send(dev::p2p::SyncBlockMsg(a.text(), last));
  ASSERT_TRUE(eventually([&] { return node.ledger().blockExist(hashOf(last)); }));
  const std::size_t lines = log.count(google::GLOG_INFO, "Receive sync block: ");
  EXPECT_GE(lines, 1u);
  EXPECT_LE(lines, dev::p2p::PeerLogLimit::incidentsPerWindow);
  EXPECT_EQ(log.count(google::GLOG_INFO, "Further peer input lines from 127.0.0.1 are suppressed"),
            1u);
}

TEST_F(Fetcher, ANodeOnABranchItsPeersLackAsksFromFurtherBackAndKeepsItsOwnBlocks) {
  // This node's own branch: heights 2 and 3.
  BlockPtr own = node.genesisBlock();
  std::vector<BlockPtr> branch{own};
  for (uint64_t height = 2; height <= 3; ++height) {
    own = node.blockAt(own, height, node.now() - 20 + height, "own");
    ASSERT_TRUE(node.ledger().storageNewBlock(own));
    branch.push_back(own);
  }
  sendOrphan("theirs");
  ASSERT_TRUE(nextRequest(a));
  a.send(dev::p2p::ResponseSyncMsg(a.text(), 5));
  // a lacks every block of ours but the genesis block: each request for
  // blocks that it leaves unanswered is followed by one from further back.
  for (const BlockPtr& from : {branch[2], branch[1], branch[0]}) {
    auto request = nextRequest(a);
    ASSERT_TRUE(request);
    EXPECT_FALSE(request->getPreRequest());
    EXPECT_EQ(request->getHeader()->getHash(), hashOf(from)) << "from height " << from->getHeight();
  }
  BlockPtr theirs = node.genesisBlock();
  for (uint64_t height = 2; height <= 5; ++height) {
    theirs = node.blockAt(theirs, height, node.now() - 10 + height, "theirs");
    a.send(dev::p2p::SyncBlockMsg(a.text(), theirs));
  }
  ASSERT_TRUE(eventually([&] { return status() == kSyncBehind; }));
  EXPECT_EQ(log.count(google::GLOG_INFO, "Synchronisation ended, the reported index is reached"),
            1u);
  for (const BlockPtr& block : branch) EXPECT_TRUE(node.ledger().blockExist(hashOf(block)));
  EXPECT_EQ(node.ledger().ledgerIndex(), 5u);
  EXPECT_EQ(
      node.chain().engine().forkChoice(node.ledger().getMaxIndexBlock())->getHeader()->getHash(),
      hashOf(theirs));
}

TEST_F(Fetcher, ANodeOnABranchAsLongAsItsPeersFetchesTheirBranchFromItsBlockWithoutParent) {
  // Two voters that each built alone: this node's branch and a's are both
  // at index 3 when a's newest block arrives, and a answers index 3. Only
  // fetching a's branch now lets the next block on either join them.
  BlockPtr own = node.genesisBlock();
  std::vector<BlockPtr> branch{own};
  for (uint64_t height = 2; height <= 3; ++height) {
    own = node.blockAt(own, height, node.now() - 20 + height, "own");
    ASSERT_TRUE(node.ledger().storageNewBlock(own));
    branch.push_back(own);
  }
  const BlockPtr theirParent = node.blockAt(node.genesisBlock(), 2, node.now() - 3, "theirs");
  const BlockPtr theirHead = node.blockAt(theirParent, 3, node.now() - 2, "theirs");
  a.send(dev::p2p::NewBlockMsg(a.text(), theirHead));
  ASSERT_TRUE(nextRequest(a));
  a.send(dev::p2p::ResponseSyncMsg(a.text(), 3));
  // a lacks our blocks: it answers only the request from the genesis block.
  for (const BlockPtr& from : {branch[2], branch[1], branch[0]}) {
    auto request = nextRequest(a);
    ASSERT_TRUE(request) << "a request for blocks from height " << from->getHeight();
    EXPECT_FALSE(request->getPreRequest());
    EXPECT_EQ(request->getHeader()->getHash(), hashOf(from));
  }
  EXPECT_EQ(status(), kSyncSynchronising);
  for (const BlockPtr& block : {theirParent, theirHead})
    a.send(dev::p2p::SyncBlockMsg(a.text(), block));
  ASSERT_TRUE(eventually([&] { return status() == kSyncBehind; }));
  EXPECT_EQ(log.count(google::GLOG_INFO, "Synchronisation ended, the reported index is reached"),
            1u);
  for (const BlockPtr& block : {branch[1], branch[2], theirParent, theirHead})
    EXPECT_TRUE(node.ledger().blockExist(hashOf(block))) << block->getHeight();
}

TEST_F(Fetcher, ABlockWithoutParentBelowOurIndexBeginsNoSynchronisationOneAtOurIndexDoes) {
  // This node stands at index 4. A peer's block without parent at index 3
  // is of a shorter chain: it begins nothing (else the longer side of a
  // healed partition synchronises on the shorter side's blocks and, being
  // synchronising, serves nobody). One at index 4 may be of a branch as
  // long as ours: it begins one.
  BlockPtr own = node.genesisBlock();
  for (uint64_t height = 2; height <= 4; ++height) {
    own = node.blockAt(own, height, node.now() - 20 + height, "own");
    ASSERT_TRUE(node.ledger().storageNewBlock(own));
  }
  ASSERT_EQ(node.ledger().ledgerIndex(), 4u);
  for (int sent = 0; sent < 3; ++sent) {
    sendOrphan("below " + std::to_string(sent));
    EXPECT_FALSE(nextRequest(a, kPrompt)) << "orphan at index 3, sent " << sent;
  }
  EXPECT_EQ(log.count(google::GLOG_INFO, "进入同步状态"), 0u);
  const BlockPtr absent2 = node.blockAt(node.genesisBlock(), 2, node.now() - 3, "absent");
  const BlockPtr absent3 = node.blockAt(absent2, 3, node.now() - 2, "absent");
  a.send(dev::p2p::NewBlockMsg(a.text(), node.blockAt(absent3, 4, node.now() - 1, "level")));
  auto request = nextRequest(a);
  ASSERT_TRUE(request);
  EXPECT_TRUE(request->getPreRequest());
  EXPECT_EQ(log.count(google::GLOG_INFO, "进入同步状态"), 1u);
}

TEST_F(Fetcher, ARestartedNodeAsksUntilThePeerWaitEndsThenResumesAlone) {
  BlockPtr parent = node.genesisBlock();
  for (uint64_t height = 2; height <= 3; ++height) {
    parent = node.blockAt(parent, height, node.now() - 20 + height);
    ASSERT_TRUE(node.ledger().storageNewBlock(parent));
  }
  const auto started = std::chrono::steady_clock::now();
  node.chain().engine().beginConsensus();  // as on a start on this ledger
  // Off step at once; the fetcher's watch thread may already have begun
  // asking, so the status is Behind or Synchronising.
  EXPECT_NE(status(), kSyncInStep);
  // Its peers are not in step (they answer nothing): it asks, and asks again.
  for (int asked = 0; asked < 2; ++asked) {
    auto request = nextRequest(a);
    ASSERT_TRUE(request);
    EXPECT_TRUE(request->getPreRequest());
    EXPECT_EQ(request->getHeader()->getHash(), hashOf(node.genesisBlock()));
  }
  node.chain().engine().tick();
  EXPECT_NE(status(), kSyncInStep) << "no proposal before the peers were heard";
  ASSERT_TRUE(eventually([&] { return status() == kSyncBehind; }, settings.peerWait + kPatience));
  EXPECT_GE(std::chrono::steady_clock::now() - started, settings.peerWait);
  EXPECT_EQ(log.count(google::GLOG_INFO, "Synchronisation ended, no peer showed a longer chain"),
            1u);
  node.chain().engine().tick();
  EXPECT_EQ(status(), kSyncInStep);
  EXPECT_EQ(log.count(google::GLOG_INFO, "同步完成"), 1u);
}

TEST_F(Fetcher, AHeaderNamingAStoredBlockIsNoProgressAndItsSenderIsPassedOver) {
  // a pins: it answers the next slot's index, then streams headers alone
  // that name the genesis block's hash, at indices 2, 3, 4, ...
  sendOrphan("pin");
  ASSERT_TRUE(nextRequest(a));
  a.send(dev::p2p::ResponseSyncMsg(a.text(), 8));
  auto blocks = nextRequest(a);
  ASSERT_TRUE(blocks);
  ASSERT_FALSE(blocks->getPreRequest());
  uint64_t index = 2;
  auto lastPin = std::chrono::steady_clock::now() - 1s;
  const bool left = eventually(
      [&] {
        if (std::chrono::steady_clock::now() - lastPin >= 20ms) {
          auto block = std::make_shared<dev::core::Block>();
          block->setHeader(std::make_shared<dev::core::Blockheader>(
              index, index, node.genesisBlock()->getHeader()->getProposerPubKey()));
          block->getHeader()->setHash(hashOf(node.genesisBlock()));
          ++index;
          a.send(dev::p2p::SyncBlockMsg(a.text(), block));
          lastPin = std::chrono::steady_clock::now();
        }
        return status() != kSyncSynchronising;
      },
      settings.firstBlockWait + settings.blockGap + 1s);
  ASSERT_TRUE(left) << index - 2 << " pinning headers";
  EXPECT_EQ(log.count(google::GLOG_INFO,
                      "Synchronisation ended, the followed peer sent no block to store"),
            1u);
  node.chain().engine().tick();
  EXPECT_EQ(status(), kSyncInStep);

  // a is passed over: its missing parents begin nothing, b's do once the
  // retry pause is over.
  EXPECT_FALSE(orphansBegin(a, settings.retryPause + 300ms));
  EXPECT_TRUE(orphansBegin(b, settings.retryPause + kPatience));
}

TEST_F(Fetcher, OnePeersMissingParentsBeginASynchronisationAtMostOncePerOrphanPause) {
  // a's missing parent begins one that nobody answers; past the retry
  // pause a's missing parents begin nothing until its orphan pause is over.
  sendOrphan("first");
  ASSERT_TRUE(nextRequest(a));
  const auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually([&] { return status() == kSyncBehind; }, settings.answerWait + kPatience));
  const auto quiet = began + settings.orphanPause - kPrompt - std::chrono::steady_clock::now();
  ASSERT_GT(quiet, settings.retryPause + kPrompt);
  EXPECT_FALSE(orphansBegin(a, std::chrono::duration_cast<std::chrono::milliseconds>(quiet)));
  EXPECT_TRUE(orphansBegin(a, kPatience));
  EXPECT_GE(std::chrono::steady_clock::now() - began, settings.orphanPause);
}

TEST_F(Fetcher, BlocksNoKnownProposerSignedBeginOneSynchronisationPerStrangerPauseFromAnyPeer) {
  // A peer without a voter key signs its orphans with a key of its own and
  // can take any number of node ids: two peers stand for two ids of it.
  sendOrphan(a, "first", true);
  ASSERT_TRUE(nextRequest(a));
  const auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually([&] { return status() == kSyncBehind; }, settings.answerWait + kPatience));
  // b's are no fresher: nothing begins past the retry pause. A proposer's
  // block still does.
  EXPECT_FALSE(orphansBegin(b, settings.retryPause + 300ms, true));
  EXPECT_TRUE(orphansBegin(b, kPatience));
  ASSERT_TRUE(eventually([&] { return status() == kSyncBehind; }, settings.answerWait + kPatience));
  // a's own orphan pause is over long before the stranger pause.
  const auto quiet = began + settings.strangerPause - kPrompt - std::chrono::steady_clock::now();
  ASSERT_GT(quiet, settings.orphanPause);
  EXPECT_FALSE(orphansBegin(a, std::chrono::duration_cast<std::chrono::milliseconds>(quiet), true));
  EXPECT_TRUE(orphansBegin(a, kPatience, true));
  EXPECT_GE(std::chrono::steady_clock::now() - began, settings.strangerPause);
}

TEST_F(Fetcher, APeerThatShowedALongerChainAndServesNothingIsPassedOverForOneThatServes) {
  // Both show a longer chain; a, the higher, serves nothing. b's block at
  // the requested index shows the index is shared: a is passed over at
  // once, without a walk back, and b is followed.
  sendOrphan("first");
  ASSERT_TRUE(nextRequest(a));
  ASSERT_TRUE(nextRequest(b));
  a.send(dev::p2p::ResponseSyncMsg(a.text(), 8));
  b.send(dev::p2p::ResponseSyncMsg(b.text(), 5));
  auto request = nextRequest(b);
  ASSERT_TRUE(request);
  EXPECT_FALSE(request->getPreRequest());
  EXPECT_EQ(request->getHeader()->getHash(), hashOf(node.genesisBlock()));
  b.send(dev::p2p::SyncBlockMsg(b.text(), node.genesisBlock()));
  const std::vector<BlockPtr> chain = theirChain(node.genesisBlock(), 2, 5);
  // The next request goes from the same block: b is followed now.
  request = nextRequest(b);
  ASSERT_TRUE(request);
  EXPECT_FALSE(request->getPreRequest());
  EXPECT_EQ(request->getHeader()->getHash(), hashOf(node.genesisBlock()));
  for (const BlockPtr& block : chain) b.send(dev::p2p::SyncBlockMsg(b.text(), block));
  ASSERT_TRUE(eventually([&] { return status() == kSyncBehind; }));
  EXPECT_EQ(log.count(google::GLOG_INFO, "Synchronisation ended, the reported index is reached"),
            1u);
  EXPECT_EQ(node.ledger().ledgerIndex(), 5u);
  node.chain().engine().tick();
  EXPECT_FALSE(orphansBegin(a, settings.retryPause + 300ms));
}

TEST_F(Fetcher, ANodeWhosePeersHoldItsNewestBlockAsksFromTheForkWithTheServedChain) {
  // Our own branch at heights 2 and 3; a holds it and a longer chain that
  // leaves ours at the genesis block. Served from our newest block's index,
  // a's blocks there lack their parents here: the next request goes from
  // further back, until the served blocks join.
  const std::vector<BlockPtr> own = storedBranch(node, 3, 20);
  const std::vector<BlockPtr> theirs = theirChain(node.genesisBlock(), 2, 6);
  const auto serveFrom = [&](uint64_t index) {
    for (const BlockPtr& block : own)
      if (block->getIndex() >= index) a.send(dev::p2p::SyncBlockMsg(a.text(), block));
    for (const BlockPtr& block : theirs)
      if (block->getIndex() >= index) a.send(dev::p2p::SyncBlockMsg(a.text(), block));
  };
  a.send(dev::p2p::NewBlockMsg(a.text(), theirs.back()));
  ASSERT_TRUE(nextRequest(a));
  a.send(dev::p2p::ResponseSyncMsg(a.text(), 6));
  for (const BlockPtr& from : {own[2], own[1]}) {
    auto request = nextRequest(a);
    ASSERT_TRUE(request) << "a request from height " << from->getHeight();
    EXPECT_FALSE(request->getPreRequest());
    EXPECT_EQ(request->getHeader()->getHash(), hashOf(from));
    serveFrom(from->getIndex());
  }
  ASSERT_TRUE(eventually([&] { return status() == kSyncBehind; }));
  EXPECT_EQ(log.count(google::GLOG_INFO, "Synchronisation ended, the reported index is reached"),
            1u);
  for (const BlockPtr& block : theirs) EXPECT_TRUE(node.ledger().blockExist(hashOf(block)));
  EXPECT_EQ(node.ledger().ledgerIndex(), 6u);
}

TEST_F(Fetcher, ACatchUpCutByTheDeadlineGoesOnInTheNext) {
  // a serves its chain slower than the deadline allows; the node stores
  // what comes, ends at the deadline and begins the next at once.
  sendOrphan("first");
  ASSERT_TRUE(nextRequest(a));
  a.send(dev::p2p::ResponseSyncMsg(a.text(), 8));
  ASSERT_TRUE(nextRequest(a));
  const std::vector<BlockPtr> chain = theirChain(node.genesisBlock(), 2, 8);
  const auto pace = settings.syncDeadline / 4;
  std::size_t sent = 0;
  auto lastSent = std::chrono::steady_clock::now() - 1s;
  ASSERT_TRUE(eventually(
      [&] {
        if (sent < chain.size() && std::chrono::steady_clock::now() - lastSent >= pace) {
          a.send(dev::p2p::SyncBlockMsg(a.text(), chain[sent++]));
          lastSent = std::chrono::steady_clock::now();
        }
        return log.count(google::GLOG_INFO, "Synchronisation ended, its deadline passed") == 1;
      },
      settings.syncDeadline + kPatience));
  EXPECT_LT(sent, chain.size());
  EXPECT_GT(node.ledger().ledgerIndex(), 1u);
  // The next asks at once, without a missing parent.
  auto again = nextRequest(a, kPatience);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->getPreRequest());
  EXPECT_EQ(log.count(google::GLOG_INFO, "进入同步状态"), 2u);
}

TEST_F(Fetcher, AWalkBackCutByTheDeadlineGoesOnFromWhereItStood) {
  // A branch of our own that a lacks, all of it: nothing is served from our
  // newest block, so the next request goes from every block further back
  // at once; the deadline cuts that wait short. The second synchronisation
  // asks from where the first stood, one step further back.
  FetcherSettings shortWalk = quick();
  shortWalk.syncBound = shortWalk.countdown + shortWalk.firstBlockWait + 100ms;
  Node deep{quickFetcher(shortWalk)};
  deep.at(100);  // slot 21
  Peer peer{deep};
  ASSERT_TRUE(peer.connected());
  const std::vector<BlockPtr> own = storedBranch(deep, 12, 40);
  const auto orphan = [&](const std::string& extra) {
    const BlockPtr absent = blockOf(deep, own.back(), 13, deep.now() - 2, "absent " + extra);
    peer.send(dev::p2p::NewBlockMsg(peer.text(), blockOf(deep, absent, 14, deep.now() - 1, extra)));
  };
  std::vector<uint64_t> askedFrom;  // the heights the block requests went from
  std::optional<dev::p2p::RequestSyncMsg> request;
  for (int attempt = 0; attempt < 200 && askedFrom.size() < 6; ++attempt) {
    if (!request) {
      orphan(std::to_string(attempt));
      request = nextRequest(peer, kPrompt);
      if (!request) continue;
    }
    if (request->getPreRequest())
      peer.send(dev::p2p::ResponseSyncMsg(peer.text(), 20));
    else
      askedFrom.push_back(deep.ledger().getHeader(request->getHeader()->getHash())->getHeight());
    request = nextRequest(peer, shortWalk.countdown + shortWalk.firstBlockWait + kPrompt);
  }
  ASSERT_GE(askedFrom.size(), 6u);
  // 12; then 1, 3 and 7 blocks further back and the genesis block at once;
  // then, in the second, 3 blocks back.
  EXPECT_EQ(std::vector<uint64_t>(askedFrom.begin(), askedFrom.begin() + 6),
            std::vector<uint64_t>({12, 11, 9, 5, 1, 9}));
  EXPECT_GE(log.count(google::GLOG_INFO, "Synchronisation ended, its deadline passed"), 1u);
}

TEST_F(Fetcher, APeerThatServesNothingIsAskedFromEveryPointBackAtOnceThenPassedOver) {
  // a shows a longer chain and serves nothing: after the request from our
  // newest block, the requests from every block back to the genesis block
  // come at once; nothing served from them either ends the
  // synchronisation, and a is passed over.
  const std::vector<BlockPtr> own = storedBranch(node, 6, 20);
  sendOrphanAbove("silent");
  ASSERT_TRUE(nextRequest(a));
  a.send(dev::p2p::ResponseSyncMsg(a.text(), 8));
  auto newest = nextRequest(a);
  ASSERT_TRUE(newest);
  EXPECT_FALSE(newest->getPreRequest());
  EXPECT_EQ(newest->getHeader()->getHash(), hashOf(own[5]));
  std::vector<h256> burst;
  for (auto request = nextRequest(a, settings.firstBlockWait + kPatience); request;
       request = nextRequest(a, kPrompt)) {
    EXPECT_FALSE(request->getPreRequest());
    burst.push_back(request->getHeader()->getHash());
  }
  // 1, 3 and 7 blocks back: heights 5, 3 and the genesis block.
  EXPECT_EQ(burst, (std::vector<h256>{hashOf(own[4]), hashOf(own[2]), hashOf(own[0])}));
  ASSERT_TRUE(
      eventually([&] { return status() == kSyncBehind; }, settings.firstBlockWait + kPatience));
  EXPECT_EQ(log.count(google::GLOG_INFO, "Synchronisation ended, no peer served blocks"), 1u);
  node.chain().engine().tick();
  EXPECT_FALSE(orphansBegin(a, settings.retryPause + 300ms));
}

TEST_F(Fetcher, APeerOnOurOwnBranchServingOurBlockPassesNobodyOver) {
  // a showed a longer chain that leaves ours below our head; b, on our own
  // branch, did not, and serves our newest block. That shows nothing of
  // a's chain: the walk goes on further back, where a serves it.
  const std::vector<BlockPtr> own = storedBranch(node, 3, 20);
  const std::vector<BlockPtr> theirs = theirChain(own[1], 3, 6);
  a.send(dev::p2p::NewBlockMsg(a.text(), theirs.back()));
  ASSERT_TRUE(nextRequest(a));
  ASSERT_TRUE(nextRequest(b));
  a.send(dev::p2p::ResponseSyncMsg(a.text(), 6));
  b.send(dev::p2p::ResponseSyncMsg(b.text(), 3));
  auto request = nextRequest(a);
  ASSERT_TRUE(request);
  EXPECT_FALSE(request->getPreRequest());
  EXPECT_EQ(request->getHeader()->getHash(), hashOf(own[2]));
  b.send(dev::p2p::SyncBlockMsg(b.text(), own[2]));
  request = nextRequest(a, settings.firstBlockWait + kPatience);
  ASSERT_TRUE(request) << "no request from further back";
  EXPECT_FALSE(request->getPreRequest());
  EXPECT_EQ(request->getHeader()->getHash(), hashOf(own[1]));
  a.send(dev::p2p::SyncBlockMsg(a.text(), own[1]));
  for (const BlockPtr& block : theirs) a.send(dev::p2p::SyncBlockMsg(a.text(), block));
  ASSERT_TRUE(eventually([&] { return status() == kSyncBehind; }));
  EXPECT_EQ(log.count(google::GLOG_INFO, "Synchronisation ended, the reported index is reached"),
            1u);
  EXPECT_EQ(node.ledger().ledgerIndex(), 6u);
}

TEST_F(Fetcher, AWalkBacksEmptyWaitsDoNotCutTheFetchShort) {
  // The walk back from our own branch waits twice with nothing served,
  // longer than the deadline less the fetch; the fetch still runs its
  // course: the deadline counts from the first block stored.
  FetcherSettings walkFirst = quick();
  walkFirst.syncDeadline = walkFirst.countdown + 2 * walkFirst.firstBlockWait + 100ms;
  Node walking{quickFetcher(walkFirst)};
  walking.at(30);  // slot 7
  Peer peer{walking};
  ASSERT_TRUE(peer.connected());
  const std::vector<BlockPtr> own = storedBranch(walking, 4, 20);
  std::vector<BlockPtr> theirs;
  BlockPtr parent = walking.genesisBlock();
  for (uint64_t height = 2; height <= 8; ++height) {
    parent = blockOf(walking, parent, height, walking.now() - 20 + height, "theirs");
    theirs.push_back(parent);
  }
  peer.send(dev::p2p::NewBlockMsg(peer.text(), theirs.back()));
  auto request = nextRequest(peer);
  ASSERT_TRUE(request);
  ASSERT_TRUE(request->getPreRequest());
  peer.send(dev::p2p::ResponseSyncMsg(peer.text(), 8));
  // Heights 4 and 3 go unanswered, the genesis block is served.
  for (const BlockPtr& from : {own[3], own[2], own[0]}) {
    request = nextRequest(peer, walkFirst.firstBlockWait + kPatience);
    ASSERT_TRUE(request) << "a request from height " << from->getHeight();
    EXPECT_FALSE(request->getPreRequest());
    EXPECT_EQ(request->getHeader()->getHash(), hashOf(from));
  }
  // Served at a pace that spans most of a deadline.
  const auto pace = walkFirst.syncDeadline / (2 * theirs.size());
  std::size_t sent = 0;
  auto lastSent = std::chrono::steady_clock::now() - 1s;
  ASSERT_TRUE(eventually([&] {
    if (sent < theirs.size() && std::chrono::steady_clock::now() - lastSent >= pace) {
      peer.send(dev::p2p::SyncBlockMsg(peer.text(), theirs[sent++]));
      lastSent = std::chrono::steady_clock::now();
    }
    return static_cast<SyncState>(walking.client->syncStatus()) != kSyncSynchronising;
  }));
  EXPECT_EQ(log.count(google::GLOG_INFO, "Synchronisation ended, its deadline passed"), 0u);
  EXPECT_EQ(log.count(google::GLOG_INFO, "Synchronisation ended, the reported index is reached"),
            1u);
  EXPECT_EQ(log.count(google::GLOG_INFO, "进入同步状态"), 1u);
  EXPECT_EQ(walking.ledger().ledgerIndex(), 8u);
}

class Serving : public Fetcher {
 protected:
  void SetUp() override {
    Fetcher::SetUp();
    BlockPtr parent = node.genesisBlock();
    chain.push_back(parent);
    for (uint64_t height = 2; height <= 5; ++height) {
      parent = node.blockAt(parent, height, node.now() - 10 + height);
      chain.push_back(parent);
      a.send(dev::p2p::NewBlockMsg(a.text(), parent));
    }
    ASSERT_TRUE(eventually([&] { return node.ledger().blockExist(hashOf(parent)); }));
  }

  // Hands a request to the fetcher as a packet loop does; it has been
  // handled when this returns (the responder runs on this thread).
  void request(const std::string& from, const BlockPtr& start, bool preRequest) {
    dev::p2p::RequestSyncMsg message(from, start->getHeader());
    message.setPreRequest(preRequest);
    node.client->getPeerMessages().requestSyncChannel.push({dev::p2p::SessionRef(), message});
  }
  // The ledger indices of the next `n` blocks a peer was sent.
  std::vector<uint64_t> servedIndices(Peer& peer, std::size_t n) {
    std::vector<uint64_t> indices;
    while (indices.size() < n) {
      const auto payload = peer.next(SyncBlockPacket);
      if (!payload) break;
      const dev::p2p::SyncBlockMsg message(bytesOf(*payload), static_cast<int>(payload->size()));
      EXPECT_EQ(message.getFrom(), node.host().ownInfo().enode);
      const auto stored = node.ledger().getBlock(message.getBlock()->getHeader()->getHash());
      indices.push_back(stored ? stored->getIndex() : 0);
    }
    return indices;
  }

  std::vector<BlockPtr> chain;  // genesis, then heights 2 to 5
};

TEST_F(Serving, NodeInStepAnswersPositionRequestsOfConnectedPeersOnly) {
  struct Case {
    const char* name;
    SyncState status;
    std::string from;
    bool knownHeader;
  };
  const std::string stranger = dev::p2p::test::enodeOf(dev::p2p::test::randomId(), 4999);
  const std::vector<Case> ignored = {
      {"behind", kSyncBehind, a.text(), true},
      {"synchronising", kSyncSynchronising, a.text(), true},
      {"header of a block we lack", kSyncInStep, a.text(), false},
      {"sender without a session", kSyncInStep, stranger, true},
      {"unreadable sender", kSyncInStep, "garbage", true},
  };
  const BlockPtr unknown = node.blockAt(node.genesisBlock(), 2, node.now(), "unknown");
  for (const Case& c : ignored) {
    SCOPED_TRACE(c.name);
    driveTo(node.client->getStatus(), c.status);
    for (const bool pre : {true, false}) request(c.from, c.knownHeader ? chain[0] : unknown, pre);
  }
  driveTo(node.client->getStatus(), kSyncInStep);
  request(a.text(), chain[2], true);  // the marker: answered
  const auto payload = a.next(ResponseSyncPacket);
  ASSERT_TRUE(payload);
  const dev::p2p::ResponseSyncMsg answer(bytesOf(*payload), static_cast<int>(payload->size()));
  EXPECT_EQ(answer.getLedgerIndex(), 5u);
  EXPECT_EQ(answer.getFrom(), node.host().ownInfo().enode);
  // Nothing else was sent before the marker's answer (blocks go out at once).
  EXPECT_EQ(a.count(SyncBlockPacket), 0u);
  EXPECT_EQ(a.count(ResponseSyncPacket), 1u);
}

TEST_F(Serving, BlocksAreSentFromTheRequestedIndexOneRequestPerPeerAtATime) {
  request(a.text(), chain[0], false);
  request(a.text(), chain[0], false);  // a is being served: ignored
  request(b.text(), chain[4], false);  // b is served meanwhile
  const std::vector<uint64_t> all = {1, 2, 3, 4, 5};
  EXPECT_EQ(servedIndices(b, 1), std::vector<uint64_t>({5}));
  // b's block came while a's five were still going out.
  EXPECT_LT(a.count(SyncBlockPacket), 5u);
  EXPECT_EQ(servedIndices(a, 5), all);

  // Once its request is done, a peer is served again.
  EXPECT_TRUE(eventually([&] {
    request(a.text(), chain[4], false);
    return a.count(SyncBlockPacket) > 5;
  }));
  EXPECT_EQ(servedIndices(a, 1), std::vector<uint64_t>({5}));
}

}  // namespace
}  // namespace clienttest
