// Outbound connection management: the balance rule as a table, and the
// connect thread dialling fake peers from the discovery table.
#include <gtest/gtest.h>

#include "p2p/ConnectChoice.h"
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
  };
  const Buckets wanted = bucketsOf({{15, 4}, {16, 7}});
  const std::vector<Case> cases = {
      {"empty table", {}, {}, false, {}, -1, -1},
      {"full, all in 16", bucketsOf({{16, 11}}), wanted, true, {15, 16}, 15, 16},
      {"ten sessions: no drop", bucketsOf({{16, 10}}), wanted, false, {15, 16}, 15, -1},
      {"bucket 15 all dialled lately", bucketsOf({{16, 11}}), wanted, true, {}, -1, 16},
      {"lowest lacking bucket with a node", bucketsOf({{16, 3}}),
       bucketsOf({{2, 1}, {9, 1}, {16, 4}}), false, {9, 16}, 9, -1},
      {"balanced", bucketsOf({{15, 4}, {16, 7}}), wanted, true, {15, 16}, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ConnectChoice choice =
        chooseConnectChange(c.counts, c.wanted, c.full, [&](int k) {
          return std::find(c.dialable.begin(), c.dialable.end(), k) != c.dialable.end();
        });
    EXPECT_EQ(choice.connect, c.connect);
    EXPECT_EQ(choice.drop, c.drop);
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
      if (peer.sendAll(ack)) ++answered;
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
std::vector<utils::bytes<64>> idsInBucket(const crypto::KeyFace& key,
                                          const utils::bytes<64>& self, unsigned bucket,
                                          std::size_t count) {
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

TEST(ConnectTest, ConnectThreadSpreadsOutboundSessionsOverBuckets) {
  TestNode node;
  node.host->connectInterval = std::chrono::milliseconds(20);
  node.start();
  const utils::bytes<64> self = node.key.getPublicKey();
  const std::size_t authLength = node.host->selfInfo->enode.size();
  std::vector<std::unique_ptr<FakePeer>> far;
  for (const auto& id : idsInBucket(node.key, self, 16, node.host->maxPeers)) {
    far.push_back(std::make_unique<FakePeer>(id, authLength));
    node.host->nodeTable->addSeenNode(std::make_shared<Node>(far.back()->text()), true);
  }
  ASSERT_TRUE(waitUntil([&] { return outboundPerBucket(*node.host)[16] == node.host->maxPeers; }));

  // A node in a bucket without a connection: one session of the crowded
  // bucket makes room for it.
  FakePeer near(idsInBucket(node.key, self, 15, 1).front(), authLength);
  node.host->nodeTable->addSeenNode(std::make_shared<Node>(near.text()), true);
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
  node.host->nodeTable->addSeenNode(peer, true);
  const auto before = std::chrono::system_clock::now();
  node.host->connect(peer);
  EXPECT_TRUE(log.waitFor("Connection failed to node " + peer->info()));
  EXPECT_GE(peer->lastAttempt.load(), before);
  const unsigned bucket = Table::bucketIndexAtDistance(
      static_cast<unsigned>(logDist(&node.key, peer->nodeInfo->id, node.key.getPublicKey())));
  EXPECT_EQ(node.host->nodeToConnect(static_cast<int>(bucket)), nullptr);
}

}  // namespace
}  // namespace test
}  // namespace p2p
}  // namespace dev
