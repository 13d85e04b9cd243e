// The host's sessions over real loopback connections: broadcast and unicast,
// the session table, frame errors, the sender check and the limits.
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include "core/Transaction.h"
#include "core/Vote.h"
#include "p2p/Handshake.h"
#include "p2p/ItemMessages.h"
#include "p2p/Node.h"
#include "proto/message.pb.h"
#include "tests/p2p/PeerTestSupport.h"

namespace dev {
namespace p2p {
namespace test {
namespace {

// A message of given bytes, for sizes no peer message reaches easily.
class RawMessage : public MessageInterface {
 public:
  explicit RawMessage(std::size_t size, char fill = 'x')
      : bytes(new unsigned char[size], std::default_delete<unsigned char[]>()), size(size) {
    std::memset(bytes.get(), fill, size);
  }
  SerializedMessage serialized() const override {
    ++serializations;
    return {bytes, static_cast<int>(size)};
  }
  mutable int serializations = 0;

 private:
  std::shared_ptr<unsigned char> bytes;
  std::size_t size;
};

std::shared_ptr<core::Transaction> transactionFilled(uint8_t fill) {
  utils::bytes<64> data;
  for (std::size_t i = 0; i < data.size; ++i) data[i] = fill;
  return std::make_shared<core::Transaction>(data);
}

// The data byte of a NewTransaction frame's transaction, after checking
// that the frame names the host as its sender; -1 for anything else.
int transactionFill(const std::optional<std::string>& payload, const Host& host) {
  NewTransactionMessageProto message;
  if (!payload || !message.ParseFromString(*payload)) return -1;
  if (message.type() != NewTransactionPacket || message.from() != host.ownInfo().enode) return -1;
  return static_cast<uint8_t>(message.transaction().data().at(0));
}

void connectPeer(TestNode& node, Peer& peer) {
  ASSERT_TRUE(peer.join(node));
}

void broadcastTransaction(Host& host, uint8_t fill) {
  NewTransactionMsg message("caller's text", transactionFilled(fill));
  host.tcpBroadcast(&message);
  EXPECT_EQ(message.getFrom(), host.ownInfo().enode);
}

TEST(HostTest, BroadcastReachesEverySessionOnce) {
  TestNode node;
  node.start();
  std::vector<Peer> peers(3);
  for (Peer& peer : peers) connectPeer(node, peer);
  broadcastTransaction(*node.host, 1);
  broadcastTransaction(*node.host, 2);
  for (Peer& peer : peers) {
    // The first broadcast once, then the second: no duplicate in between.
    EXPECT_EQ(transactionFill(peer.socket.readFrame(), *node.host), 1);
    EXPECT_EQ(transactionFill(peer.socket.readFrame(), *node.host), 2);
  }
}

TEST(HostTest, UnicastReachesOnlyTheRegisteredSession) {
  TestNode node;
  node.start();
  Peer first, other;
  connectPeer(node, first);
  connectPeer(node, other);
  const SessionRef firstRef = node.host->peerSession(first.id);
  NewTransactionMsg one("", transactionFilled(1));
  node.host->tcpSend(firstRef, &one);
  EXPECT_EQ(transactionFill(first.socket.readFrame(), *node.host), 1);

  // The peer goes and comes back under the same id: the old reference
  // reaches nothing, not even the new session.
  first.socket.close();
  ASSERT_TRUE(waitUntil([&] { return !node.host->havePeerSession(first.id); }));
  RawPeer again;
  ASSERT_TRUE(again.handshake(node.tcpPort, first.id, first.port));
  ASSERT_TRUE(waitUntil([&] { return node.host->havePeerSession(first.id); }));
  NewTransactionMsg stale("", transactionFilled(2));
  node.host->tcpSend(firstRef, &stale);
  NewTransactionMsg fresh("", transactionFilled(3));
  node.host->tcpSend(node.host->peerSession(first.id), &fresh);
  EXPECT_EQ(transactionFill(again.readFrame(), *node.host), 3);
  node.host->tcpSend(SessionRef(), &stale);  // local input: nobody to answer
  broadcastTransaction(*node.host, 4);
  EXPECT_EQ(transactionFill(other.socket.readFrame(), *node.host), 4);
}

TEST(HostTest, DuplicateIdClosesTheOlderSession) {
  LogWatch log;
  TestNode node;
  node.start();
  Peer older;
  connectPeer(node, older);
  const SessionRef olderRef = node.host->peerSession(older.id);
  RawPeer newer;
  ASSERT_TRUE(newer.handshake(node.tcpPort, older.id, older.port));
  EXPECT_TRUE(log.waitFor("reason: Duplicate Connect, id: " + older.id.toString()));
  EXPECT_TRUE(older.socket.waitClosed());
  EXPECT_TRUE(log.waitFor("close conn with port: 4000, id: " + older.id.toString()));
  // The older session's disconnect leaves the newer entry in place.
  ASSERT_TRUE(waitUntil([&] { return olderRef.expired(); }));
  EXPECT_TRUE(node.host->havePeerSession(older.id));
  broadcastTransaction(*node.host, 7);
  EXPECT_EQ(transactionFill(newer.readFrame(), *node.host), 7);
}

// An id is claimed, never proved: a second session naming the id of one
// that delivered a frame lately is refused and the older stays; one that
// has been quiet for longer than the live window gives way to the newcomer.
TEST(HostTest, ClaimedIdOfALiveSessionIsRefused) {
  struct Case {
    const char* name;
    std::chrono::milliseconds liveWindow;
    bool olderStays;
  };
  const Case cases[] = {
      {"live older session", HostOptions::defaultLiveWindow, true},
      {"older quiet for longer than the window", std::chrono::milliseconds(1), false},
  };
  for (const Case& c : cases) {
    LogWatch log;
    HostOptions options;
    options.liveSessionWindow = c.liveWindow;
    TestNode node(options);
    node.start();
    Collector<PeerInput<std::shared_ptr<core::Transaction>>> transactions(&node.transactionChannel);
    Peer older;
    connectPeer(node, older);
    ASSERT_TRUE(older.socket.sendAll(frameOf(transactionPayload(older.text(), 1))));
    ASSERT_TRUE(transactions.waitSize(1)) << c.name;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // past the short window
    RawPeer newer;
    ASSERT_TRUE(newer.handshake(node.tcpPort, older.id, older.port)) << c.name;
    const std::string closed =
        c.olderStays ? "Closing the newer session" : "Closing the older session";
    EXPECT_TRUE(log.waitFor(closed + ", reason: Duplicate Connect, id: " + older.id.toString()))
        << c.name;
    EXPECT_TRUE((c.olderStays ? newer : older.socket).waitClosed()) << c.name;
    EXPECT_TRUE((c.olderStays ? older.socket : newer).quietAndOpen()) << c.name;
    broadcastTransaction(*node.host, 7);
    EXPECT_EQ(transactionFill((c.olderStays ? older.socket : newer).readFrame(), *node.host), 7)
        << c.name;
  }
}

// Every peer connection, accepted or dialled, sends small writes at once:
// without it, an answer written while the last is unacknowledged waits for
// the peer's delayed acknowledgment (40 ms on Linux).
TEST(HostTest, EveryPeerSocketSendsWithoutDelay) {
  TestNode node;
  node.start();
  Peer inbound;
  connectPeer(node, inbound);
  RawListener listener;
  const utils::bytes<64> dialledId = randomId();
  RawPeer dialled = dialledSession(node, listener, dialledId);
  ASSERT_TRUE(dialled.valid());
  // The node's own ends of both connections, found among this process's
  // descriptors: the accepted one on the node's port, the dialled one to
  // the listener's.
  std::size_t found = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in local{}, remote{};
    socklen_t length = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) continue;
    length = sizeof remote;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &length) != 0) continue;
    const bool accepted = ntohs(local.sin_port) == node.tcpPort;
    const bool dialledByNode =
        ntohs(remote.sin_port) == listener.port() && ntohs(local.sin_port) != listener.port();
    if (!accepted && !dialledByNode) continue;
    int noDelay = 0;
    length = sizeof noDelay;
    ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &length), 0);
    EXPECT_NE(noDelay, 0) << (accepted ? "accepted" : "dialled");
    ++found;
  }
  EXPECT_EQ(found, 2u);
}

// Two nodes that dial each other at once each hold an outbound and an
// inbound session with the other. Both must keep the same one, the
// connection dialled by the smaller id; closing the older one on both sides
// leaves the pair with no connection at all.
TEST(HostTest, CrossedDialsKeepTheConnectionDialledByTheSmallerId) {
  for (const bool peerDialsFromTheSmallerId : {true, false}) {
    SCOPED_TRACE(peerDialsFromTheSmallerId ? "peer's id smaller" : "node's id smaller");
    TestNode node;
    node.start();
    utils::bytes<64> peerId;
    do peerId = randomId();
    while ((peerId < node.key.getPublicKey()) != peerDialsFromTheSmallerId);
    RawListener listener;
    RawPeer dialled = dialledSession(node, listener, peerId);
    ASSERT_TRUE(dialled.valid());
    RawPeer inbound;
    ASSERT_TRUE(inbound.handshake(node.tcpPort, peerId, listener.port()));
    const RawPeer& kept = peerDialsFromTheSmallerId ? inbound : dialled;
    const RawPeer& dropped = peerDialsFromTheSmallerId ? dialled : inbound;
    EXPECT_TRUE(dropped.waitClosed());
    EXPECT_TRUE(kept.quietAndOpen());
    EXPECT_TRUE(node.host->havePeerSession(peerId));
  }
}

TEST(HostTest, FrameFromAnotherNodeIdIsDropped) {
  LogWatch log;
  TestNode node;
  Collector<PeerInput<std::shared_ptr<core::Transaction>>> transactions(&node.transactionChannel);
  node.start();
  Peer peer;
  connectPeer(node, peer);
  const std::string impostor = enodeOf(randomId(), peer.port);
  ASSERT_TRUE(peer.socket.sendAll(frameOf(transactionPayload(impostor, 1)) +
                                  frameOf(transactionPayload(peer.text(), 2))));
  ASSERT_TRUE(transactions.waitSize(1));
  EXPECT_EQ(transactions.at(0).second->getData()[0], 2);
  EXPECT_EQ(transactions.at(0).first.lock(), node.host->peerSession(peer.id).lock());
  EXPECT_TRUE(log.waitFor("Dropped message from " + impostor));
}

TEST(HostTest, BadFrameIsResetAndTheSessionGoesOn) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"bad marker", "garbage\r\n", "wrong header, reset buffer"},
      {"oversized length", std::string("\x76\xa0\x00\x01\r\n", 6),
       "data too large, size: 10485761, reset buffer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogWatch log;
    TestNode node;
    Collector<PeerInput<std::shared_ptr<core::Transaction>>> transactions(&node.transactionChannel);
    node.start();
    Peer peer;
    connectPeer(node, peer);
    ASSERT_TRUE(peer.socket.sendAll(c.bytes));
    EXPECT_TRUE(log.waitFor(c.line));
    ASSERT_TRUE(peer.socket.sendAll(frameOf(transactionPayload(peer.text(), 9))));
    ASSERT_TRUE(transactions.waitSize(1));
    EXPECT_EQ(transactions.at(0).second->getData()[0], 9);
  }
}

// A consumer that takes nothing holds up the session whose frame waits for
// it, not the other sessions, the accept loop or the handshakes.
TEST(HostTest, SlowConsumerHoldsUpOnlyItsSession) {
  TestNode node;
  Collector<PeerInput<std::shared_ptr<core::Transaction>>> transactions(&node.transactionChannel);
  node.start();
  Peer stuck, other;
  connectPeer(node, stuck);
  connectPeer(node, other);
  // Nobody pops the vote channel: this session's loop waits in its push.
  ASSERT_TRUE(stuck.socket.sendAll(frameOf(votePayload(stuck.text())) +
                                   frameOf(transactionPayload(stuck.text(), 1))));
  ASSERT_TRUE(other.socket.sendAll(frameOf(transactionPayload(other.text(), 2))));
  ASSERT_TRUE(transactions.waitSize(1));
  EXPECT_EQ(transactions.at(0).second->getData()[0], 2);
  Peer late;
  connectPeer(node, late);
  broadcastTransaction(*node.host, 3);
  EXPECT_EQ(transactionFill(late.socket.readFrame(), *node.host), 3);
  // Once the vote is taken, the held-up transaction follows.
  PeerInput<std::shared_ptr<core::Vote>> taken;
  EXPECT_EQ(node.voteChannel.pop(taken), boost::fibers::channel_op_status::success);
  ASSERT_TRUE(transactions.waitSize(2));
  EXPECT_EQ(transactions.at(1).second->getData()[0], 1);
}

TEST(HostTest, PeerThatNeverReadsIsDisconnectedOthersAreServed) {
  LogWatch log;
  TestNode node;
  node.start();
  Peer deaf, reader;
  deaf.socket.shrinkReceiveBuffer();
  connectPeer(node, deaf);
  connectPeer(node, reader);
  constexpr std::size_t messageSize = 1 << 20;
  std::atomic<int> read{0};
  std::thread readerThread([&] {
    while (reader.socket.readFrame()) ++read;
  });
  int sent = 0;
  // Far more than the send queue's limit, one MiB at a time.
  while (node.host->havePeerSession(deaf.id) && sent < 200) {
    RawMessage message(messageSize);
    node.host->tcpBroadcast(&message);
    ++sent;
    waitUntil([&] { return read.load() == sent; });
  }
  EXPECT_FALSE(node.host->havePeerSession(deaf.id));
  EXPECT_TRUE(log.waitFor("Send queue full, disconnecting id: " + deaf.id.toString()));
  EXPECT_TRUE(waitUntil([&] { return read.load() == sent; }));
  EXPECT_TRUE(node.host->havePeerSession(reader.id));
  reader.socket.shutdownBoth();
  readerThread.join();
}

TEST(HostTest, BroadcastSerialisesOnceAndOnlyWithASession) {
  TestNode node;
  node.start();
  RawMessage alone(16);
  node.host->tcpBroadcast(&alone);
  EXPECT_EQ(alone.serializations, 0);
  std::vector<Peer> peers(2);
  for (Peer& peer : peers) connectPeer(node, peer);
  RawMessage shared(16);
  node.host->tcpBroadcast(&shared);
  EXPECT_EQ(shared.serializations, 1);
  for (Peer& peer : peers) EXPECT_TRUE(peer.socket.readFrame());
}

TEST(HostTest, MessageTooLargeForAFrameIsRefused) {
  LogWatch log;
  TestNode node;
  node.start();
  Peer peer;
  connectPeer(node, peer);
  RawMessage tooLarge(Session::payloadLimit + 1);
  node.host->tcpBroadcast(&tooLarge);
  EXPECT_TRUE(log.waitFor("Message too large for a frame, size: " +
                          std::to_string(Session::payloadLimit + 1)));
  RawMessage largest(Session::payloadLimit, 'y');
  node.host->tcpBroadcast(&largest);
  const auto payload = peer.socket.readFrame();
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->size(), Session::payloadLimit);
  EXPECT_EQ(payload->front(), 'y');
}

TEST(HostTest, PieceWithoutLineEndBeyondOneFrameDisconnects) {
  LogWatch log;
  TestNode node;
  node.start();
  Peer peer;
  connectPeer(node, peer);
  std::thread writer([&] { peer.socket.sendAll(std::string(Session::readLimit + 1, 'a')); });
  EXPECT_TRUE(log.waitFor("Read limit exceeded, disconnecting id: " + peer.id.toString()));
  EXPECT_TRUE(waitUntil([&] { return !node.host->havePeerSession(peer.id); }));
  peer.socket.shutdownBoth();
  writer.join();
}

// Handshakes in progress count against the inbound limit with the sessions.
TEST(HostTest, InboundLimitCountsHandshakesInProgress) {
  // The silent handshakes outlast the test, however slowly it runs.
  HostOptions options;
  options.handshakeTimeout = patience;
  TestNode node(options);
  node.start();
  const int limit = node.host->maxPeers * node.host->acceptFactor;
  std::vector<RawPeer> silent(static_cast<std::size_t>(limit + 1));
  for (RawPeer& peer : silent) ASSERT_TRUE(peer.connectTo(node.tcpPort));
  RawPeer refused;
  ASSERT_TRUE(refused.connectTo(node.tcpPort));
  EXPECT_TRUE(refused.waitClosed());
  // Refused at once, while the first silent handshake still waits.
  EXPECT_TRUE(silent.front().quietAndOpen());
}

TEST(HostTest, AcceptorResumesAfterRunningOutOfDescriptors) {
#ifdef __SANITIZE_ADDRESS__
  // While no descriptor is left, the sanitizers' own runtime fails too (its
  // first type check of a class on another thread cannot read the process
  // maps and reports "invalid vptr"), so this runs in the plain build only.
  GTEST_SKIP() << "needs a process that can run out of descriptors safely";
#endif
  LogWatch log;
  TestNode node;
  node.start();
  RawPeer peer;
  const utils::bytes<64> id = randomId();
  peer.shrinkReceiveBuffer();  // opens its descriptor before the limit drops
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit tight = saved;
  // No descriptor left for the accepted connection: the limit is the
  // lowest free descriptor number.
  const int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(probe, 0);
  ::close(probe);
  tight.rlim_cur = static_cast<rlim_t>(probe);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  const bool connected = peer.connectTo(node.tcpPort);
  const bool failed = log.waitFor("Accept failed: Too many open files");
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_TRUE(connected);
  EXPECT_TRUE(failed);
  ASSERT_TRUE(peer.sendAll(enodeOf(id, 4000)));
  EXPECT_TRUE(peer.readExact(Handshake::ack.size()));
  EXPECT_TRUE(waitUntil([&] { return node.host->havePeerSession(id); }));
}

}  // namespace
}  // namespace test
}  // namespace p2p
}  // namespace dev
