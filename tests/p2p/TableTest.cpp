/*
 * Checks the table of known nodes: how two ids' distance picks a bucket, when a node heard from
 * becomes an entry or a replacement or is refused, and which nodes a lookup returns. Nodes come
 * from a fixture that makes ids for a chosen bucket and records outgoing packages instead of
 * sending them. Most tests feed nodes in through addSeenNode, run one step by hand (a lookup,
 * findNode or doRevalidate) and then compare bucket contents, recorded packages and table events.
 * The last three tests run the table's own threads, so they poll with a time limit and end with
 * stop().
 */
#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/SKey.h"
#include "crypto/sha256.h"
#include "p2p/NetworkGroup.h"
#include "p2p/Table.h"
#include "p2p/distance.h"
#include "proto/message.pb.h"
#include "tests/p2p/DiscoverySupport.h"
#include "tests/support/LogCapture.h"
#include "utils/Mutex.h"

namespace dev {
namespace p2p {
namespace {

using testing::EventCollector;
using testing::headOf;
using testing::TableFixture;

// Gives the distance tests ids that are easy to write down, since the expected values were worked
// out from the raw bytes.
utils::bytes<64> repeated(uint8_t value) {
  utils::bytes<64> id;
  for (std::size_t i = 0; i < id.size; ++i) id[i] = value;
  return id;
}

// Keeps the order of the nodes, so comparing two results checks order as well as membership, and a
// failure prints ids instead of pointers.
std::vector<std::string> idsOf(const std::vector<std::shared_ptr<Node>>& nodes) {
  std::vector<std::string> ids;
  for (const auto& node : nodes) ids.push_back(node->nodeInfo->id.toString());
  return ids;
}

// A node's text as a Neighbors answer names it: the address learned for it
// (the fixture's nodes advertise 127.0.0.1 and are heard from 10.0.0.x).
std::string learnedText(const std::shared_ptr<Node>& node) {
  // Takes ip from the node's record and not from its enode text, because the two differ for the
  // fixture's nodes.
  const NodeInfo& info = *node->nodeInfo;
  return testing::enodeOf(info.id, info.ip, info.tcpPort, info.udpPort);
}

// Builds the expected answer of findClosestNodes, which returns texts and not nodes; order is kept
// because it is part of what is checked.
std::vector<std::string> textsOf(const std::vector<std::shared_ptr<Node>>& nodes) {
  std::vector<std::string> texts;
  for (const auto& node : nodes) texts.push_back(learnedText(node));
  return texts;
}

// The distance is 256 less the number of leading zero bits in the XOR of two digests, and 0 for
// equal digests. Distances up to 240 share bucket 0; above that the bucket is the distance less
// 240.
TEST(LogDistanceTest, DigestDistancesAndBuckets) {
  struct Case {
    std::size_t byte;
    uint8_t difference;
    int distance;
    unsigned bucket;
  };
  // For example {1, 0x7f}: byte 0 agrees (8 bits) and 0x7f has one leading zero bit, so 9 bits
  // agree, the distance is 256 - 9 = 247 and the bucket 7. {3, 0x10} gives 24 + 3 = 27 equal bits,
  // distance 229, which falls into bucket 0.
  const Case cases[] = {
      {0, 0x80, 256, 16}, {0, 0x40, 255, 15}, {0, 0x01, 249, 9}, {1, 0x80, 248, 8},
      {1, 0x7f, 247, 7},  {2, 0x80, 240, 0},  {31, 0x01, 1, 0},  {3, 0x10, 229, 0},
  };
  // A digest with mixed bits shows that the XOR decides the distance, not the value of either
  // digest.
  const utils::bytes<32> a(std::string("5a") + std::string(62, '3'));
  EXPECT_EQ(logDistOfDigests(a, a), 0);
  for (const Case& c : cases) {
    utils::bytes<32> b = a;
    // Flipping these bits makes the XOR of a and b equal to the difference in this byte and zero
    // elsewhere, whatever a holds.
    b[c.byte] ^= c.difference;
    EXPECT_EQ(logDistOfDigests(a, b), c.distance) << "byte " << c.byte;
    // The distance must not depend on which digest comes first.
    EXPECT_EQ(logDistOfDigests(b, a), c.distance) << "byte " << c.byte;
    EXPECT_EQ(Table::bucketIndexAtDistance(static_cast<unsigned>(c.distance)), c.bucket);
  }
  // 241 is the first distance with a bucket of its own; 240, among the cases above, still goes to
  // bucket 0.
  EXPECT_EQ(Table::bucketIndexAtDistance(241), 1u);
}

TEST(LogDistanceTest, HashesTheRawIds) {
  // Expected values from an independent SHA-256 of the 64 raw bytes.
  crypto::SKey key;
  const utils::bytes<64> zero;
  // 255 means the two hashes agree in their first bit alone, 249 in their first seven bits and 248
  // in the whole first byte. Distances taken on the ids themselves would come out differently:
  // 0x00 and 0x11 first differ in the fourth bit, which would give 509 on 512 bits.
  EXPECT_EQ(logDist(&key, zero, repeated(0x11)), 255);
  EXPECT_EQ(logDist(&key, zero, repeated(0x34)), 249);
  EXPECT_EQ(logDist(&key, repeated(0x9f), zero), 248);
  EXPECT_EQ(logDist(&key, repeated(0x9f), repeated(0x9f)), 0);
}

// Indexes 0 to 16 name the seventeen buckets; one past the end yields null, so a caller with a
// computed index has to check the result.
TEST(TableTest, BucketByIndexStopsAtSixteen) {
  TableFixture f;
  EXPECT_NE(f.table.bucket(16u), nullptr);
  EXPECT_EQ(f.table.bucket(17u), nullptr);
}

// One filling of the table, the number of slots to share out, and the slots each bucket should get
// from them.
struct WantedCase {
  std::string name;
  std::map<unsigned, int> entries;  // bucket -> number of entries
  unsigned count;
  std::map<unsigned, int> wanted;  // bucket -> slots; others 0
};

class NodeCountBucketWantedTest : public ::testing::TestWithParam<WantedCase> {};

// Slots are dealt one per bucket and sweep, from bucket 0 upwards, passing over buckets whose
// entries are used up, until the slots or the entries run out.
TEST_P(NodeCountBucketWantedTest, SharesSlotsInSweeps) {
  TableFixture f;
  const WantedCase& c = GetParam();
  // Only the numbers of entries count here, so the nodes need not sit at
  // their true distance.
  for (const auto& [index, count] : c.entries) {
    // Entries are pushed straight into the bucket, past addSeenNode and its limits, so its mutex
    // has to be taken here. The lock ends with each round of the loop and is no longer held when
    // nodeCountBucketWanted runs.
    Bucket* bucket = f.table.bucket(index);
    dev::utils::MutexLock lock(bucket->entriesMutex);
    for (int i = 0; i < count; ++i) bucket->entries.push_back(f.nodeInBucket(16));
  }
  const auto wanted = f.table.nodeCountBucketWanted(c.count);
  for (unsigned k = 0; k < Table::bucketCount; ++k) {
    // A bucket missing from the expected map must get 0 slots, so a slot dealt to an empty bucket
    // fails the test too.
    const auto expected = c.wanted.count(k) != 0 ? c.wanted.at(k) : 0;
    EXPECT_EQ(wanted[k], expected) << "bucket " << k;
  }
}

// Serves both as a filling and as an expected result: buckets 0 up to the given number, less one,
// with a single entry or slot.
std::map<unsigned, int> oneInEach(unsigned buckets) {
  std::map<unsigned, int> each;
  for (unsigned k = 0; k < buckets; ++k) each[k] = 1;
  return each;
}

// UnevenBuckets: the first sweep serves buckets 0, 5 and 16 (3 slots), the next two serve 0 and 16
// (7 in all), and the last 4 go to bucket 16, which ends with 7. LowerBucketTakesOddSlot: five
// sweeps over two buckets use 10 slots, and the eleventh goes to bucket 15 because a sweep starts
// at the low end.
INSTANTIATE_TEST_SUITE_P(
    Examples, NodeCountBucketWantedTest,
    ::testing::Values(
        WantedCase{"UnevenBuckets", {{0, 3}, {5, 1}, {16, 10}}, 11, {{0, 3}, {5, 1}, {16, 7}}},
        WantedCase{"LowerBucketTakesOddSlot", {{15, 16}, {16, 16}}, 11, {{15, 6}, {16, 5}}},
        WantedCase{"OneEachGoesToLowestBuckets", oneInEach(17), 11, oneInEach(11)},
        WantedCase{"FewerEntriesThanSlots", {{16, 4}, {3, 2}}, 11, {{16, 4}, {3, 2}}},
        WantedCase{"ZeroCount", {{16, 4}}, 0, {}}, WantedCase{"EmptyTable", {}, 11, {}}),
    [](const ::testing::TestParamInfo<WantedCase>& info) { return info.param.name; });

// Runs addSeenNode with an event channel attached. The member order matters: the collector is
// declared after the channel it reads, so it is destroyed first.
class SeenNodeTest : public ::testing::Test {
 protected:
  // The body runs after all members are built, so the table gets a pointer to a channel that
  // already exists.
  SeenNodeTest() { f.table.nodeTableEventChannel = &events; }

  // Fills bucket 16 with its 16 entries through addSeenNode.
  std::vector<std::shared_ptr<Node>> fillBucket() {
    std::vector<std::shared_ptr<Node>> nodes;
    for (std::size_t i = 0; i < Bucket::maxEntries; ++i) {
      // The fixture's 10.0.0.x addresses are private and so exempt from the limit per network;
      // public addresses of one /24 would stop at two entries here.
      nodes.push_back(f.nodeInBucket(16));
      f.table.addSeenNode(nodes.back(), true);
    }
    return nodes;
  }

  TableFixture f;
  NodeTableEventChannel events{dev::utils::ChannelWaits::ThreadsOnly};
  EventCollector collector{&events};
};

// Order in the bucket is order of last sighting, oldest first, and the events follow the order in
// which the nodes were added.
TEST_F(SeenNodeTest, NewNodeIsAppendedWithAddedEvent) {
  const auto first = f.nodeInBucket(16);
  const auto second = f.nodeInBucket(16);
  f.table.addSeenNode(first, true);
  f.table.addSeenNode(second, true);
  EXPECT_EQ(idsOf(f.table.bucket(16u)->entriesCopy()), idsOf({first, second}));
  const auto taken = collector.taken();
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].kind, NodeTableEvent::nodeAdded);
  EXPECT_EQ(taken[0].node, first);
  EXPECT_EQ(taken[1].node, second);
}

// A second sighting of an id moves the stored record to the end and sets its count of unanswered
// pings back to 0, here from 2.
TEST_F(SeenNodeTest, KnownNodeMovesToEndAndIsClearedWithoutEvent) {
  const auto first = f.nodeInBucket(16);
  const auto second = f.nodeInBucket(16);
  f.table.addSeenNode(first, true);
  f.table.addSeenNode(second, true);
  first->addLiveChecks();
  first->addLiveChecks();
  // A separate object with the same id but another address, so the checks below can tell a moved
  // record from a replaced one.
  auto again = std::make_shared<Node>(first->nodeInfo->enode);
  again->nodeInfo->ip = "10.9.9.9";
  f.table.addSeenNode(again, true);

  const auto entries = f.table.bucket(16u)->entriesCopy();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], second);
  EXPECT_EQ(entries[1], first) << "the stored record stays, with its stored address";
  EXPECT_EQ(first->liveChecks, 0);
  EXPECT_EQ(first->nodeInfo->ip, "10.0.0.9");
  // The two events come from the first two calls; the third sighting adds none.
  EXPECT_EQ(collector.taken().size(), 2u);
}

TEST_F(SeenNodeTest, OwnIdIsIgnored) {
  f.table.addSeenNode(std::make_shared<Node>(f.self.enode), true);
  // All buckets are looked at, not just bucket 0 where distance 0 belongs, so a misplaced own
  // entry would show as well.
  for (unsigned k = 0; k < Table::bucketCount; ++k) {
    EXPECT_EQ(f.table.bucket(k)->entryCount(), 0u);
  }
  EXPECT_TRUE(collector.taken().empty());
}

TEST_F(SeenNodeTest, FullBucketSendsNewNodesToReplacements) {
  const auto entries = fillBucket();
  // taken() returns everything collected so far without clearing it, so the size before and after
  // can be compared.
  const std::size_t eventsBefore = collector.taken().size();
  const auto extra = f.nodeInBucket(16);
  f.table.addSeenNode(extra, true);

  Bucket* full = f.table.bucket(16u);
  EXPECT_EQ(idsOf(full->entriesCopy()), idsOf(entries));
  EXPECT_EQ(idsOf(full->replacementsCopy()), idsOf({extra}));
  EXPECT_EQ(collector.taken().size(), eventsBefore) << "no event for a replacement";
}

// Replacements are held newest first and cut at ten. A repeated sighting does not move one to the
// front, unlike an entry, which moves to the end.
TEST_F(SeenNodeTest, ReplacementsKeepTheTenNewestAndTheirPlaces) {
  fillBucket();
  std::vector<std::shared_ptr<Node>> extras;
  for (int i = 0; i < 11; ++i) {
    extras.push_back(f.nodeInBucket(16));
    f.table.addSeenNode(extras.back(), true);
  }
  // Seen again while the bucket is still full: it keeps its place.
  f.table.addSeenNode(std::make_shared<Node>(extras[5]->nodeInfo->enode), true);

  // Of extras 0 to 10 this takes 10 down to 1: extras[0] was pushed out by the eleventh, and
  // extras[5] stays in the middle although it was seen last.
  std::vector<std::shared_ptr<Node>> newestFirst(extras.rbegin(), extras.rbegin() + 10);
  EXPECT_EQ(idsOf(f.table.bucket(16u)->replacementsCopy()), idsOf(newestFirst))
      << "the oldest replacement is pushed out";
}

TEST_F(SeenNodeTest, ReplacementSeenWithRoomBecomesEntry) {
  const auto entries = fillBucket();
  const auto extra = f.nodeInBucket(16);
  f.table.addSeenNode(extra, true);
  // Frees one of the 16 places. After the next sighting the node must be the last entry, gone from
  // the replacements, and named by the newest event.
  f.table.bucket(16u)->deleteEntriesNode(entries[3]);
  f.table.addSeenNode(extra, true);

  Bucket* home = f.table.bucket(16u);
  EXPECT_EQ(home->entriesCopy().back(), extra);
  EXPECT_TRUE(home->replacementsCopy().empty());
  EXPECT_EQ(collector.taken().back().node, extra);
}

// A network is the first three numbers of the address. The 172 cases stand on both sides of the
// private range, 172.16 to 172.31. Text that is no address is its own network and is not exempt.
TEST(NetworkGroupTest, SlashTwentyFourAndExemptNetworks) {
  struct Case {
    const char* ip;
    const char* network;
    bool exempt;
  };
  const Case cases[] = {
      {"1.2.3.4", "1.2.3", false},
      {"127.0.0.1", "127.0.0", true},
      {"127.8.9.1", "127.8.9", true},
      {"10.200.0.1", "10.200.0", true},
      {"172.16.0.1", "172.16.0", true},
      {"172.31.255.1", "172.31.255", true},
      {"172.15.0.1", "172.15.0", false},
      {"172.32.0.1", "172.32.0", false},
      {"192.168.1.1", "192.168.1", true},
      {"192.169.1.1", "192.169.1", false},
      {"not an address", "not an address", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(networkOf(c.ip), c.network) << c.ip;
    EXPECT_EQ(exemptFromNetworkLimits(c.ip), c.exempt) << c.ip;
  }
}

// The diversity rules on nodes heard from addresses of several networks.
class DiversityTest : public ::testing::Test {
 protected:
  // A node of `bucket` heard from ip:port; true when the table took it in.
  bool hear(unsigned bucket, const std::string& ip, uint16_t port) {
    // The node is looked for by pointer, so another node already holding the endpoint is not
    // mistaken for this one. Entries and replacements both count as taken in, so a true result
    // does not say which list holds it.
    const auto node = f.nodeInBucket(bucket, ip, port);
    f.table.addSeenNode(node, true);
    for (const auto& entry : f.table.bucket(bucket)->entriesCopy())
      if (entry == node) return true;
    for (const auto& replacement : f.table.bucket(bucket)->replacementsCopy())
      if (replacement == node) return true;
    return false;
  }
  TableFixture f;
};

TEST_F(DiversityTest, OneIdPerEndpointInEveryNetwork) {
  for (const char* ip : {"127.0.0.1", "10.0.0.1", "1.2.3.4"}) {
    SCOPED_TRACE(ip);
    EXPECT_TRUE(hear(16, ip, 4000));
    EXPECT_FALSE(hear(16, ip, 4000)) << "another id at the same endpoint";
    // Bucket 3 is still empty, so the refusal can come only from a check of endpoints across the
    // whole table.
    EXPECT_FALSE(hear(3, ip, 4000)) << "in another bucket too";
    EXPECT_TRUE(hear(16, ip, 4001)) << "another UDP port is another endpoint";
  }
  // The first id seen again is still welcome.
  const auto first = f.nodeInBucket(15, "5.6.7.8", 4000);
  // Bucket 15 and a new address keep this part apart from the loop above. The same id must pass
  // the endpoint check although its endpoint is in use, namely by itself.
  f.table.addSeenNode(first, true);
  f.table.addSeenNode(std::make_shared<Node>(first->nodeInfo->enode), true);
  EXPECT_EQ(f.table.bucket(15u)->entryCount(), 1u);
}

TEST_F(DiversityTest, EndpointOfAReplacementIsTaken) {
  // Sixteen ports fill all entries of bucket 16, so the next node can only become a replacement.
  for (uint16_t port = 5000; port < 5000 + Bucket::maxEntries; ++port)
    ASSERT_TRUE(hear(16, "127.0.0.1", port));
  EXPECT_TRUE(hear(16, "127.0.0.1", 6000)) << "kept as a replacement";
  EXPECT_FALSE(hear(16, "127.0.0.1", 6000));
  // Bucket 12 has room, so it is the endpoint held by the replacement that causes the refusal.
  EXPECT_FALSE(hear(12, "127.0.0.1", 6000));
}

TEST_F(DiversityTest, OnePublicNetworkHoldsTwoPerBucketAndTenInTheTable) {
  EXPECT_TRUE(hear(16, "1.2.3.4", 4000));
  EXPECT_TRUE(hear(16, "1.2.3.5", 4000));
  EXPECT_FALSE(hear(16, "1.2.3.6", 4000)) << "a third of 1.2.3.0/24 in bucket 16";
  // The endpoint is new, but the address would be the third of its /24 in this bucket.
  EXPECT_FALSE(hear(16, "1.2.3.4", 4001)) << "one address is in its network";
  EXPECT_TRUE(hear(16, "1.2.4.1", 4000)) << "another /24";
  // Eight more buckets take one each: ten in the table.
  for (unsigned bucket = 8; bucket < 16; ++bucket)
    EXPECT_TRUE(hear(bucket, "1.2.3.7", static_cast<uint16_t>(4100 + bucket)));
  // Two in bucket 16 and one in each of buckets 8 to 15 make ten. Bucket 7 is empty, so the limit
  // for the whole table is what refuses this node, and the next line shows that another network
  // still gets in.
  EXPECT_FALSE(hear(7, "1.2.3.8", 4000)) << "an eleventh of 1.2.3.0/24";
  EXPECT_TRUE(hear(7, "9.9.9.9", 4000));
}

TEST_F(DiversityTest, LoopbackAndPrivateNetworksHaveNoNetworkLimit) {
  for (const char* ip : {"127.0.0.1", "10.1.1.1", "172.20.0.1", "192.168.0.1"}) {
    SCOPED_TRACE(ip);
    // Three per address is one more than a public network may have in a bucket; the four addresses
    // together make 12 entries, below the 16 that fit.
    for (uint16_t port = 7000; port < 7003; ++port) EXPECT_TRUE(hear(16, ip, port));
  }
  // One address, a port per id: entries in twelve buckets.
  for (uint16_t port = 7100; port < 7112; ++port)
    EXPECT_TRUE(hear(4 + (port % 12), "127.0.0.1", port));
}

// Seen from the own id, bucket 15 is distance 255 and bucket 16 is 256, so all ten of bucket 15
// come first and six of bucket 16 fill the answer up to sixteen. Nodes at equal distance keep
// their bucket order.
TEST(FindClosestNodesTest, NearestFirstAndCutAtSixteen) {
  TableFixture f;
  std::vector<std::shared_ptr<Node>> at255;
  std::vector<std::shared_ptr<Node>> at256;
  for (int i = 0; i < 10; ++i) {
    at256.push_back(f.nodeInBucket(16));
    at255.push_back(f.nodeInBucket(15));
    // The two buckets are filled in turn, so the order of arrival alone could not produce the
    // expected answer.
    f.table.addSeenNode(at256.back(), true);
    f.table.addSeenNode(at255.back(), true);
  }
  std::vector<std::string> expected = textsOf(at255);
  for (int i = 0; i < 6; ++i)
    expected.push_back(learnedText(at256[static_cast<std::size_t>(i)]));
  EXPECT_EQ(f.table.findClosestNodes(f.self.id), expected);
}

TEST(FindClosestNodesTest, FewNodesAllReturnedAndPendingPingsSkipped) {
  TableFixture f;
  const auto far = f.nodeInBucket(16);
  const auto near = f.nodeInBucket(13);
  const auto middle = f.nodeInBucket(15);
  const auto pinged = f.nodeInBucket(14);
  for (const auto& node : {far, near, middle, pinged}) f.table.addSeenNode(node, true);
  // One unanswered ping is enough to leave the node out, though it would otherwise rank second at
  // distance 254.
  pinged->addLiveChecks();
  EXPECT_EQ(f.table.findClosestNodes(f.self.id), textsOf({near, middle, far}));
}

TEST(FindClosestNodesTest, TargetItselfComesFirst) {
  TableFixture f;
  std::vector<std::shared_ptr<Node>> nodes;
  for (int i = 0; i < 5; ++i) {
    nodes.push_back(f.nodeInBucket(16));
    f.table.addSeenNode(nodes.back(), true);
  }
  // The target is at distance 0 from itself, so it precedes the others even though it was added
  // fourth.
  const auto answer = f.table.findClosestNodes(nodes[3]->nodeInfo->id);
  ASSERT_EQ(answer.size(), 5u);
  EXPECT_EQ(answer.front(), learnedText(nodes[3]));
  EXPECT_NE(answer.front(), nodes[3]->nodeInfo->enode) << "not the advertised 127.0.0.1";
}

// Buckets are read from the lowest up until sixteen nodes are found: ten of bucket 13, then the
// six oldest of bucket 16. Sharing the slots in sweeps would give eight from each instead.
TEST(NodeQueryListTest, FirstSixteenInBucketOrder) {
  TableFixture f;
  std::vector<std::shared_ptr<Node>> high;
  std::vector<std::shared_ptr<Node>> low;
  for (int i = 0; i < 10; ++i) {
    high.push_back(f.nodeInBucket(16));
    low.push_back(f.nodeInBucket(13));
    f.table.addSeenNode(high.back(), true);
    f.table.addSeenNode(low.back(), true);
  }
  std::vector<std::shared_ptr<Node>> expected = low;
  expected.insert(expected.end(), high.begin(), high.begin() + 6);
  EXPECT_EQ(idsOf(f.table.NodeQueryList()), idsOf(expected));
}

TEST(FindNodeTest, AsksQueryListAndNotesEndpoints) {
  TableFixture f;
  const auto a = f.nodeInBucket(16, "10.0.0.1", 4001);
  const auto b = f.nodeInBucket(15, "10.0.0.2", 4002);
  f.table.addSeenNode(a, true);
  f.table.addSeenNode(b, true);
  f.table.findNode();

  const auto sent = f.sent.take();
  ASSERT_EQ(sent.size(), 2u);
  // The node of bucket 15 is asked first although it was added second, as the query list runs from
  // low buckets to high.
  EXPECT_EQ(sent[0].ip, "10.0.0.2");
  EXPECT_EQ(sent[0].port, 4002);
  EXPECT_EQ(sent[1].ip, "10.0.0.1");
  EXPECT_EQ(sent[0].data.first, sent[1].data.first) << "serialised once";
  EXPECT_EQ(headOf(sent[0]).getType(), FindnodePacket);
  EXPECT_EQ(headOf(sent[0]).getFrom(), f.self.enode);
  const auto now = FindnodeLog::Clock::now();
  EXPECT_TRUE(f.table.findnodeLog.sentRecently("10.0.0.1", 4001, now));
  EXPECT_TRUE(f.table.findnodeLog.sentRecently("10.0.0.2", 4002, now));
  // Joins the address of one node with the port of the other: a note counts for the exact pair.
  EXPECT_FALSE(f.table.findnodeLog.sentRecently("10.0.0.1", 4002, now));
}

// The window is ten seconds with its end included: exactly 10 s passes and one nanosecond more
// does not. Times are passed in, so nothing here has to sleep.
TEST(FindnodeLogTest, AnswersCountWithinTheWindow) {
  using namespace std::chrono;
  FindnodeLog log;
  const auto sentAt = FindnodeLog::Clock::now();
  log.noteSent("10.0.0.1", 5000, sentAt);
  struct Case {
    std::string ip;
    uint16_t port;
    FindnodeLog::Clock::duration after;
    bool accepted;
  };
  const Case cases[] = {
      {"10.0.0.1", 5000, milliseconds(0), true},
      {"10.0.0.1", 5000, seconds(10), true},
      {"10.0.0.1", 5000, seconds(10) + nanoseconds(1), false},
      {"10.0.0.1", 5001, milliseconds(1), false},
      {"10.0.0.2", 5000, milliseconds(1), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(log.sentRecently(c.ip, c.port, sentAt + c.after), c.accepted)
        << c.ip << ":" << c.port << " after " << c.after.count();
  }
  // A newer Findnode to the endpoint opens a new window.
  log.noteSent("10.0.0.1", 5000, sentAt + seconds(30));
  // 35 s is 5 s into the second window and long past the first, so the newer note must have
  // replaced the older time.
  EXPECT_TRUE(log.sentRecently("10.0.0.1", 5000, sentAt + seconds(35)));
}

// A ping needs a noted question to the same endpoint, an open window and something left of that
// question's allowance; the calls below make one of these fail at a time.
TEST(FindnodeLogTest, AnswersToOneFindnodeShareSixteenPings) {
  using namespace std::chrono;
  FindnodeLog log;
  const auto sentAt = FindnodeLog::Clock::now();
  EXPECT_FALSE(log.takePing("10.0.0.1", 5000, sentAt)) << "not asked";
  log.noteSent("10.0.0.1", 5000, sentAt);
  log.noteSent("10.0.0.2", 5000, sentAt);
  for (std::size_t n = 0; n < FindnodeLog::pingsPerFindnode; ++n)
    EXPECT_TRUE(log.takePing("10.0.0.1", 5000, sentAt + milliseconds(n)));
  // Still well inside the window, so the refusal comes from the spent allowance.
  EXPECT_FALSE(log.takePing("10.0.0.1", 5000, sentAt + milliseconds(20)));
  EXPECT_TRUE(log.takePing("10.0.0.2", 5000, sentAt)) << "each endpoint has its own";
  // This endpoint has used one ping so far, which leaves time as the reason for the refusal.
  EXPECT_FALSE(log.takePing("10.0.0.2", 5000, sentAt + seconds(11))) << "past the window";
  // The first window is still open at 5 s, so the ping granted next shows that a new question also
  // renews the allowance.
  log.noteSent("10.0.0.1", 5000, sentAt + seconds(5));
  EXPECT_TRUE(log.takePing("10.0.0.1", 5000, sentAt + seconds(5))) << "a new question";
}

// Runs doRevalidate by hand, without the table's threads, with the same member order as
// SeenNodeTest and for the same reason.
class RevalidateTest : public ::testing::Test {
 protected:
  RevalidateTest() { f.table.nodeTableEventChannel = &events; }

  TableFixture f;
  NodeTableEventChannel events{dev::utils::ChannelWaits::ThreadsOnly};
  EventCollector collector{&events};
};

// A pass sends a ping and counts it as unanswered. Three leave the node in place; the fourth still
// sends its ping and then removes the node, with a log line and an event.
TEST_F(RevalidateTest, DeadNodeRemovedAtFourthUnansweredPing) {
  dev::test::LogCapture logs;
  const auto node = f.nodeInBucket(16, "10.0.0.5", 30303);
  f.table.addSeenNode(node, true);
  for (int pass = 1; pass <= 3; ++pass) {
    f.table.doRevalidate();
    // take() empties the record, so the size checked next covers this pass alone.
    const auto sent = f.sent.take();
    ASSERT_EQ(sent.size(), 1u) << "pass " << pass;
    EXPECT_EQ(sent[0].ip, "10.0.0.5");
    EXPECT_EQ(sent[0].port, 30303);
    EXPECT_EQ(headOf(sent[0]).getType(), PingPacket);
    EXPECT_EQ(headOf(sent[0]).getFrom(), f.self.enode);
    EXPECT_EQ(node->liveChecks, pass);
    EXPECT_EQ(f.table.bucket(16u)->entryCount(), 1u) << "pass " << pass;
  }
  f.table.doRevalidate();
  EXPECT_EQ(f.sent.take().size(), 1u);
  EXPECT_EQ(f.table.bucket(16u)->entryCount(), 0u);

  const std::string line = "30303 Removed dead node, info: address: 10.0.0.5:30303, nodeID: " +
                           node->nodeInfo->id.toString();
  const auto lines = logs.take();
  EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end());
  const auto taken = collector.taken();
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[1].kind, NodeTableEvent::nodeDead);
  EXPECT_EQ(taken[1].node, node);
}

// The oldest entry stands first in its bucket and is the one pinged, in order from low buckets to
// high; the newer node of bucket 16 is neither pinged nor counted.
TEST_F(RevalidateTest, PingsOnlyTheOldestOfEachBucket) {
  const auto oldest16 = f.nodeInBucket(16, "10.0.0.16");
  const auto newer16 = f.nodeInBucket(16, "10.0.1.16");
  const auto only15 = f.nodeInBucket(15, "10.0.0.15");
  for (const auto& node : {oldest16, newer16, only15}) f.table.addSeenNode(node, true);
  f.table.doRevalidate();
  const auto sent = f.sent.take();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].ip, "10.0.0.15");
  EXPECT_EQ(sent[1].ip, "10.0.0.16");
  EXPECT_EQ(newer16->liveChecks, 0);
}

TEST_F(RevalidateTest, PingedNodeLeftOutOfLookupsUntilItAnswers) {
  const auto node = f.nodeInBucket(16);
  f.table.addSeenNode(node, true);
  f.table.doRevalidate();
  EXPECT_TRUE(f.table.findClosestNodes(f.self.id).empty());
  // A fresh record with the same id stands in for the answer; it clears the count on the stored
  // node, which makes it visible to lookups again.
  f.table.addSeenNode(std::make_shared<Node>(node->nodeInfo->enode), true);
  EXPECT_EQ(f.table.findClosestNodes(f.self.id).size(), 1u);
}

// The ping has to be counted before it is sent. Counted afterwards, it would stay on the node
// after the answer had cleared the count, and five passes would be enough to remove a node that
// answers.
TEST_F(RevalidateTest, PongDuringTheSendLeavesNothingUnanswered) {
  const auto node = f.nodeInBucket(16);
  f.table.addSeenNode(node, true);
  // The answer arrives while the ping is still being handed over, as a fast
  // peer's pong can; no bucket lock may be held here.
  f.table.sink = [&](udp_package) {
    f.table.addSeenNode(std::make_shared<Node>(node->nodeInfo->enode), true);
    return true;
  };
  for (int pass = 0; pass < 5; ++pass) f.table.doRevalidate();
  EXPECT_EQ(node->liveChecks, 0);
  EXPECT_EQ(f.table.bucket(16u)->entryCount(), 1u);
}

TEST_F(RevalidateTest, EmptyTablePingsEveryBootNode) {
  const utils::bytes<64> bootA = testing::idFromSeed(77);
  const utils::bytes<64> bootB = testing::idFromSeed(78);
  // The null in the middle must be skipped. Boot node A has different TCP and UDP ports, so the
  // check for 5001 shows that pings go to the UDP port.
  f.table.bootNodes = {std::make_shared<Node>(testing::enodeOf(bootA, "10.1.0.1", 30303, 5001)),
                       nullptr,
                       std::make_shared<Node>(testing::enodeOf(bootB, "10.1.0.2", 30303, 30303))};
  // Nobody answers, so the table is still empty on the second pass and both boot nodes are pinged
  // again.
  for (int pass = 0; pass < 2; ++pass) {
    f.table.doRevalidate();
    const auto sent = f.sent.take();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].ip, "10.1.0.1");
    EXPECT_EQ(sent[0].port, 5001);
    EXPECT_EQ(sent[1].ip, "10.1.0.2");
    EXPECT_EQ(headOf(sent[1]).getType(), PingPacket);
    EXPECT_EQ(sent[0].data.first, sent[1].data.first) << "serialised once per pass";
  }
  EXPECT_TRUE(collector.taken().empty()) << "boot nodes enter buckets only when they answer";
}

TEST(TableThreadsTest, StartPingsBootNodesAndStopWakesThePauses) {
  // Created before start_work(), so that the line about the start is captured.
  dev::test::LogCapture logs;
  TableFixture f;
  // The running intervals: stop() must not wait them out.
  f.table.revalidateInterval = std::chrono::seconds(13);
  f.table.findNodeInterval = std::chrono::seconds(5);
  f.table.bootNodes = {
      std::make_shared<Node>(testing::enodeOf(testing::idFromSeed(5), "10.2.0.1", 30303, 30303))};
  f.table.start_work();
  ASSERT_TRUE(testing::waitUntil([&] {
    for (const auto& package : f.sent.take()) {
      if (package.ip == "10.2.0.1") return true;
    }
    return false;
  }));
  f.table.stop();
  const auto lines = logs.take();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "Started P2P networking nodeID=" + f.self.id.toString()),
            lines.end());
}

// The second ping follows the first boot retry pause, short here, not the
// longest back-off nor the revalidation interval: a wait of half the
// longest back-off tells them apart.
TEST(TableThreadsTest, EmptyTablePingsBootNodesAgainAfterTheFirstBootRetry) {
  TableFixture f;
  f.table.revalidateInterval = std::chrono::seconds(13);
  f.table.findNodeInterval = std::chrono::seconds(5);
  f.table.firstBootRetry = std::chrono::milliseconds(10);
  f.table.bootNodes = {
      std::make_shared<Node>(testing::enodeOf(testing::idFromSeed(6), "10.2.0.2", 30303, 30303))};
  f.table.start_work();
  int pings = 0;
  EXPECT_TRUE(testing::waitUntil(
      [&] {
        // take() drops what it returns, so the count is carried over from one poll to the next;
        // the comparison adds 1 or 0.
        for (const auto& package : f.sent.take()) pings += package.ip == "10.2.0.2";
        return pings >= 2;
      },
      Table::maxBootRetry / 2))
      << "a lost first ping is followed by another";
  f.table.stop();
}

TEST(TableThreadsTest, StopFlagEndsTheThreads) {
  TableFixture f;
  std::atomic<bool> stopFlag{false};
  f.table.stopFlag = &stopFlag;
  f.table.revalidateInterval = std::chrono::milliseconds(1);
  f.table.findNodeInterval = std::chrono::milliseconds(1);
  f.table.bootNodes = {
      std::make_shared<Node>(testing::enodeOf(testing::idFromSeed(5), "10.2.0.1", 30303, 30303))};
  f.table.start_work();
  // Waits until something has been sent, so the flag is raised on threads that are already at
  // work.
  ASSERT_TRUE(testing::waitUntil([&] { return !f.sent.take().empty(); }));
  stopFlag = true;
  // Both threads notice the flag after their next pause and send no more.
  ASSERT_TRUE(testing::waitUntil([&] {
    // Discards what was sent up to now; the 20 ms that follow, twenty times the intervals set
    // above, must then bring nothing new.
    f.sent.take();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return f.sent.take().empty();
  }));
  f.table.stop();
}

}  // namespace
}  // namespace p2p
}  // namespace dev
