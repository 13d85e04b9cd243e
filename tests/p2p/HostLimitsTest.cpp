// Hostile and unlucky peers against the host's limits, over real loopback
// connections: the inbound count under failing handshakes, replaced
// sessions whose loops wait in a push, idle sessions, a loop thread that
// cannot be started, and full inbound slots facing an honest dialer.
#include <gtest/gtest.h>

#include "core/Vote.h"
#include "tests/p2p/PeerTestSupport.h"

namespace dev {
namespace p2p {
namespace test {
namespace {

// Connections accepted at most: a count of exactly the limit still accepts.
std::size_t admissible(const Host& host) {
  return static_cast<std::size_t>(host.maxPeers * host.acceptFactor) + 1;
}

// Slow but valid handshakes interleaved with handshakes that fail at once:
// each failure forgets only itself, so the slow ones keep counting and no
// more than the limit are admitted, in sessions and in threads.
TEST(HostLimitsTest, FailingHandshakesLeaveTheInboundLimitExact) {
  TestNode node;
  node.start();
  const std::size_t threadsBefore = threadCount();
  std::vector<Peer> slow(2 * admissible(*node.host));
  for (Peer& peer : slow) {
    ASSERT_TRUE(peer.socket.connectTo(node.tcpPort));
    RawPeer failing;
    ASSERT_TRUE(failing.connectTo(node.tcpPort));
    // A zero id is refused at once, before the slow handshake's text.
    ASSERT_TRUE(failing.sendAll(enodeOf(utils::bytes<64>(), 4000)));
    EXPECT_TRUE(failing.waitClosed());
  }
  for (Peer& peer : slow) peer.socket.sendAll(peer.text());  // the refused ones fail
  std::size_t acked = 0;
  for (Peer& peer : slow)
    if (peer.socket.readExact(Handshake::ack.size())) ++acked;
  EXPECT_LE(acked, admissible(*node.host));
  EXPECT_GT(acked, 0u);
  std::size_t sessions = 0;
  for (const Peer& peer : slow)
    if (node.host->havePeerSession(peer.id)) ++sessions;
  EXPECT_LE(sessions, admissible(*node.host));
  EXPECT_LE(threadCount(), threadsBefore + admissible(*node.host));
}

// Each reconnect under one id replaces the session whose loop waits in a
// push nobody takes; the replaced loops end, so one loop thread remains.
TEST(HostLimitsTest, ReconnectsUnderOneIdLeaveOneLoopThread) {
  // Every older session counts as quiet, so each reconnect replaces it.
  HostOptions options;
  options.liveSessionWindow = std::chrono::milliseconds(0);
  TestNode node(options);
  node.start();
  const std::size_t threadsBefore = threadCount();
  Peer peer;
  std::vector<RawPeer> connections;
  for (std::size_t i = 0; i < 10; ++i) {
    RawPeer connection;
    // Spread over source addresses: a replaced session holds its place of
    // its address until its loop has ended.
    ASSERT_TRUE(connection.bindSource(spreadSource(i)));
    ASSERT_TRUE(connection.handshake(node.tcpPort, peer.id, peer.port));
    // Nobody pops the vote channel: this session's loop waits in its push.
    ASSERT_TRUE(connection.sendAll(frameOf(votePayload(peer.text()))));
    connections.push_back(std::move(connection));
  }
  for (std::size_t i = 0; i + 1 < connections.size(); ++i)
    EXPECT_TRUE(connections[i].waitClosed()) << i;
  EXPECT_TRUE(waitUntil([&] { return threadCount() <= threadsBefore + 1; }))
      << threadCount() - threadsBefore << " threads more";
  // The given-up votes are gone; the newest session's vote is the next.
  PeerInput<std::shared_ptr<core::Vote>> vote;
  ASSERT_EQ(node.voteChannel.pop(vote), boost::fibers::channel_op_status::success);
  EXPECT_EQ(vote.first.lock(), node.host->peerSession(peer.id).lock());
  EXPECT_TRUE(vote.first.lock());
}

// With every slot held by idle peers, an honest node's dial takes the place
// of the inbound session that has gone longest without a stored block; an
// outbound session and a session that delivered a stored block are kept,
// however old.
TEST(HostLimitsTest, HonestDialReplacesTheLongestIdleInboundSession) {
  LogWatch log;
  TestNode node;
  node.start();
  RawListener listener;
  const utils::bytes<64> dialledId = randomId();
  RawPeer dialled = dialledSession(node, listener, dialledId);
  ASSERT_TRUE(dialled.valid());
  std::vector<Peer> idle(admissible(*node.host) - 1);
  for (std::size_t i = 0; i < idle.size(); ++i) {
    idle[i].source = spreadSource(i);
    ASSERT_TRUE(idle[i].join(node)) << i;
  }
  node.host->onStoredBlock(node.host->peerSession(idle[0].id));

  TestNode honest;
  honest.start();
  const utils::bytes<64> honestId = honest.key.getPublicKey();
  honest.host->connect(std::make_shared<Node>(node.host->ownInfo().enode));
  EXPECT_TRUE(waitUntil([&] {
    return node.host->havePeerSession(honestId) &&
           honest.host->havePeerSession(node.key.getPublicKey());
  }));
  EXPECT_TRUE(idle[1].socket.waitClosed());
  EXPECT_TRUE(log.waitFor("Inbound slots full, replacing the session of id: " +
                          idle[1].id.toString() + " with id: " + honestId.toString()));
  EXPECT_TRUE(dialled.quietAndOpen());
  EXPECT_TRUE(node.host->havePeerSession(idle[0].id));
  for (std::size_t i = 2; i < idle.size(); ++i) {
    EXPECT_TRUE(node.host->havePeerSession(idle[i].id)) << i;
  }
}

// A session that sends nothing is closed once the idle time-out has passed;
// one that keeps sending frames stays.
TEST(HostLimitsTest, IdleSessionIsClosedActiveOneStays) {
  LogWatch log;
  HostOptions options;
  options.sessionIdleTimeout = std::chrono::milliseconds(400);
  TestNode node(options);
  node.start();
  Peer quiet, active;
  // The active peer joins first: were its frames not to count, its session
  // would be closed before the quiet one.
  ASSERT_TRUE(active.join(node));
  ASSERT_TRUE(quiet.join(node));
  EXPECT_TRUE(quiet.socket.quietAndOpen());
  // A frame in each poll's pause, far inside the time-out, until the quiet
  // session is gone.
  EXPECT_TRUE(waitUntil([&] {
    return !active.socket.sendAll(frameOf(transactionPayload(active.text(), 1))) ||
           !node.host->havePeerSession(quiet.id);
  }));
  EXPECT_TRUE(quiet.socket.waitClosed());
  EXPECT_TRUE(log.waitFor("Session idle, disconnecting id: " + quiet.id.toString()));
  EXPECT_FALSE(node.host->havePeerSession(quiet.id));
  EXPECT_TRUE(node.host->havePeerSession(active.id));
  EXPECT_TRUE(active.socket.quietAndOpen());
}

// A loop thread that cannot be started refuses that peer with one ERROR
// line; the node goes on and admits the next peer.
TEST(HostLimitsTest, ThreadCreationFailureRefusesOnlyThatPeer) {
  LogWatch log;
  std::atomic<int> starts{0};
  HostOptions options;
  options.loopThreadStarter = [&starts](std::function<void()> body) {
    if (starts++ == 0) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    return std::thread(std::move(body));
  };
  TestNode node(options);
  node.start();
  Peer refused, next;
  ASSERT_TRUE(refused.socket.handshake(node.tcpPort, refused.id, refused.port));
  EXPECT_TRUE(refused.socket.waitClosed());
  EXPECT_TRUE(log.waitFor("Refused peer for want of resources"));
  EXPECT_FALSE(node.host->havePeerSession(refused.id));
  ASSERT_TRUE(next.join(node));
  EXPECT_EQ(log.count("Refused peer for want of resources"), 1u);
}

}  // namespace
}  // namespace test
}  // namespace p2p
}  // namespace dev
