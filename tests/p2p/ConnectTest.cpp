// Outbound connection management: the balance rule as a table, and the
// connect thread dialling fake peers from the discovery table.
#include <gtest/gtest.h>

#include "p2p/ConnectChoice.h"
#include "p2p/OutboundSpread.h"
#include "p2p/distance.h"
#include "tests/p2p/PeerTestSupport.h"

namespace dev {
namespace p2p {
namespace test {
namespace {

using Buckets = std::array<int, connectBuckets>;

Buckets bucketsOf(std::initializer_list<std::pair<int, int>> values) {
  Buckets buckets{};
  for (const auto& value : values) buckets[value.first] = value.second;
  return buckets;
}

TEST(ConnectTest, ChoiceOfBucketsToDialAndDrop) {
  struct Case {
    const char* name;
    Buckets counts, wanted;
    bool full;
    std::vector<int> dialable;
    int connect, drop;
    // Buckets whose outbound sessions all delivered stored blocks.
    std::vector<int> proven = {};
  };
  const Buckets wanted = bucketsOf({{15, 4}, {16, 7}});
  const std::vector<Case> cases = {
      {"empty table", {}, {}, false, {}, -1, -1},
      {"full, all in 16", bucketsOf({{16, 11}}), wanted, true, {15, 16}, 15, 16},
      {"ten sessions: no drop", bucketsOf({{16, 10}}), wanted, false, {15, 16}, 15, -1},
      {"bucket 15 all dialled lately", bucketsOf({{16, 11}}), wanted, true, {}, -1, 16},
      {"lowest lacking bucket with a node",
       bucketsOf({{16, 3}}),
       bucketsOf({{2, 1}, {9, 1}, {16, 4}}),
       false,
       {9, 16},
       9,
       -1},
      {"balanced", bucketsOf({{15, 4}, {16, 7}}), wanted, true, {15, 16}, -1, -1},
      {"full, the surplus proven: kept, nothing dialled",
       bucketsOf({{16, 11}}),
       wanted,
       true,
       {15, 16},
       -1,
       -1,
       {16}},
      {"full, the lowest surplus proven: the next gives way",
       bucketsOf({{14, 2}, {16, 9}}),
       bucketsOf({{14, 1}, {15, 3}, {16, 7}}),
       true,
       {15},
       15,
       16,
       {14}},
      {"not full: proven sessions do not stop a dial",
       bucketsOf({{16, 10}}),
       wanted,
       false,
       {15},
       15,
       -1,
       {16}},
  };
  const auto contains = [](const std::vector<int>& list, int k) {
    return std::find(list.begin(), list.end(), k) != list.end();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ConnectChoice choice = chooseConnectChange(
        c.counts, c.wanted, c.full, [&](int k) { return contains(c.dialable, k); },
        [&](int k) { return !contains(c.proven, k); });
    EXPECT_EQ(choice.connect, c.connect);
    EXPECT_EQ(choice.drop, c.drop);
  }
}

TEST(ConnectTest, OutboundSpreadOverEndpointsAndNetworks) {
  OutboundSpread spread;
  const utils::bytes<64> id = randomId();
  for (const char* ip : {"1.2.3.4", "1.2.3.5", "127.0.0.1", "127.0.0.1", "10.0.0.1", "10.0.0.2"})
    spread.add(NodeInfo(id, ip, 30303, 30303));
  struct Case {
    const char* ip;
    uint16_t tcpPort;
    bool allowed;
  };
  const Case cases[] = {
      {"1.2.3.6", 30304, false},  // its /24 holds two sessions
      {"1.2.4.1", 30303, true},   // another network
      {"5.6.7.8", 30303, true},
      {"127.0.0.1", 30303, false},  // one session per TCP endpoint, loopback too
      {"127.0.0.1", 30304, true},   // loopback: no network limit
      {"10.0.0.3", 30303, true},    // private: no network limit
      {"10.0.0.1", 30303, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(spread.allows(NodeInfo(id, c.ip, c.tcpPort, 30303)), c.allowed)
        << c.ip << ":" << c.tcpPort;
  }
}

TEST(ConnectTest, ChoicePacksIntoHalves) {
  EXPECT_EQ(static_cast<uint64_t>(packConnectChoice({16, -1})), 0x00000010ffffffffull);
  EXPECT_EQ(static_cast<uint64_t>(packConnectChoice({-1, 3})), 0xffffffff00000003ull);
  const ConnectChoice back = unpackConnectChoice(packConnectChoice({-1, 3}));
  EXPECT_EQ(back.connect, -1);
  EXPECT_EQ(back.drop, 3);
}

// A peer that accepts dials, answers the handshake and keeps the
// connections open.
class FakePeer {
 public:
  FakePeer(const utils::bytes<64>& id, std::size_t authLength)
      : id(id), authLength(authLength), thread([this] { serve(); }) {}
  ~FakePeer() {
    stopping = true;
    thread.join();
  }
  std::string text() const { return enodeOf(id, listener.port()); }
  int handshakes() const { return answered.load(); }

  const utils::bytes<64> id;

 private:
  void serve() {
    while (!stopping) {
      RawPeer peer = listener.accept(std::chrono::milliseconds(20));
      if (!peer.valid() || !peer.readExact(authLength)) continue;
      const std::string ack(Handshake::ack.data(), Handshake::ack.size());
      // Counted before the answer goes out: the node may register the
      // session as soon as the answer arrives, before this thread goes on.
      ++answered;
      peer.sendAll(ack);
      open.push_back(std::move(peer));
    }
  }

  const std::size_t authLength;
  RawListener listener;
  std::atomic<bool> stopping{false};
  std::atomic<int> answered{0};
  std::vector<RawPeer> open;  // serve() only
  std::thread thread;
};

// Ids whose log distance to `self` falls into `bucket`.
std::vector<utils::bytes<64>> idsInBucket(const crypto::KeyFace& key, const utils::bytes<64>& self,
                                          unsigned bucket, std::size_t count) {
  std::vector<utils::bytes<64>> ids;
  while (ids.size() < count) {
    const utils::bytes<64> id = randomId();
    if (Table::bucketIndexAtDistance(static_cast<unsigned>(logDist(&key, id, self))) == bucket)
      ids.push_back(id);
  }
  return ids;
}

std::array<int, connectBuckets> outboundPerBucket(const Host& host) {
  std::array<int, connectBuckets> counts{};
  for (const auto& session : host.outboundSessions())
    ++counts[Table::bucketIndexAtDistance(static_cast<unsigned>(session->logDistance))];
  return counts;
}

// maxPeers fake peers in bucket 16, put into the running node's table; once
// it has dialled them all (its outbound slots full), the peers; else none.
std::vector<std::unique_ptr<FakePeer>> dialledIntoBucket16(TestNode& node, std::size_t authLength) {
  std::vector<std::unique_ptr<FakePeer>> far;
  for (const auto& id : idsInBucket(node.key, node.key.getPublicKey(), 16, node.host->maxPeers)) {
    far.push_back(std::make_unique<FakePeer>(id, authLength));
    node.host->discoveryTable().addSeenNode(std::make_shared<Node>(far.back()->text()), true);
  }
  if (!waitUntil([&] { return outboundPerBucket(*node.host)[16] == node.host->maxPeers; }))
    far.clear();
  return far;
}

// A running node whose outbound slots are full with fake peers of bucket 16.
class FullOutboundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    node.start();
    far = dialledIntoBucket16(node, authLength);
    ASSERT_EQ(far.size(), static_cast<std::size_t>(node.host->maxPeers));
  }

  // Connect turns come quickly, so the slots fill and change at once.
  TestNode node{[] {
    HostOptions options;
    options.connectInterval = std::chrono::milliseconds(20);
    return options;
  }()};
  const std::size_t authLength = node.host->ownInfo().enode.size();
  std::vector<std::unique_ptr<FakePeer>> far;
};

TEST_F(FullOutboundTest, ConnectThreadSpreadsOutboundSessionsOverBuckets) {
  // A node in a bucket without a connection: one session of the crowded
  // bucket makes room for it.
  FakePeer near(idsInBucket(node.key, node.key.getPublicKey(), 15, 1).front(), authLength);
  node.host->discoveryTable().addSeenNode(std::make_shared<Node>(near.text()), true);
  ASSERT_TRUE(waitUntil([&] {
    const auto counts = outboundPerBucket(*node.host);
    return counts[15] == 1 && counts[16] == node.host->maxPeers - 1;
  }));
  EXPECT_EQ(near.handshakes(), 1);
  for (const auto& peer : far) EXPECT_EQ(peer->handshakes(), 1);  // none dialled twice
  const ConnectChoice settled = unpackConnectChoice(node.host->nodeToChange());
  EXPECT_EQ(settled.connect, -1);
  EXPECT_EQ(settled.drop, -1);
}

TEST(ConnectTest, FailedDialIsLoggedAndNotRetriedAtOnce) {
  LogWatch log;
  TestNode node;
  node.start();
  const uint16_t closedPort = freeTcpPort();
  auto peer = std::make_shared<Node>(enodeOf(randomId(), closedPort));
  node.host->discoveryTable().addSeenNode(peer, true);
  const auto before = std::chrono::system_clock::now();
  node.host->connect(peer);
  EXPECT_TRUE(log.waitFor("Connection failed to node " + peer->info()));
  EXPECT_GE(peer->lastAttempt.load(), before);
  const unsigned bucket = Table::bucketIndexAtDistance(
      static_cast<unsigned>(logDist(&node.key, peer->nodeInfo->id, node.key.getPublicKey())));
  EXPECT_EQ(node.host->nodeToConnect(static_cast<int>(bucket)), nullptr);
}

TEST_F(FullOutboundTest, OutboundSessionsThatDeliveredBlocksStayThroughTheSweep) {
  for (const auto& session : node.host->outboundSessions()) session->markStoredBlock();

  // A node of a bucket without a connection does not make one of them go.
  FakePeer near(idsInBucket(node.key, node.key.getPublicKey(), 15, 1).front(), authLength);
  node.host->discoveryTable().addSeenNode(std::make_shared<Node>(near.text()), true);
  const ConnectChoice choice = unpackConnectChoice(node.host->nodeToChange());
  EXPECT_EQ(choice.connect, -1);
  EXPECT_EQ(choice.drop, -1);
  const uint64_t turns = node.host->connectTurns();
  ASSERT_TRUE(waitUntil([&] { return node.host->connectTurns() >= turns + 10; }));
  EXPECT_EQ(outboundPerBucket(*node.host)[16], node.host->maxPeers);
  EXPECT_EQ(near.handshakes(), 0);
}

}  // namespace
}  // namespace test
}  // namespace p2p
}  // namespace dev
