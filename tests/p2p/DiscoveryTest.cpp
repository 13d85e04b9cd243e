/*
 * Feeds discovery datagrams to a DatagramHandler and checks their two visible effects: the packets
 * it sends, collected in f.sent, and the entries it leaves in f.table. Messages are serialized and
 * passed to handle_udp_package with a chosen source address, so advertised and real endpoints can
 * differ. Since f.sent.take() also empties the collection, setup steps drain it before the step
 * under test. The neighbors tests start from a table that has already sent a findnode, because
 * answers count only from an endpoint that was asked. The log limit is tested separately, with
 * time passed in by hand.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "p2p/DatagramHandler.h"
#include "p2p/DiscoveryMessages.h"
#include "proto/message.pb.h"
#include "tests/p2p/DiscoverySupport.h"
#include "tests/support/LogCapture.h"
#include "utils/LogLimit.h"

namespace dev {
namespace p2p {
namespace {

using testing::enodeOf;
using testing::headOf;
using testing::TableFixture;

class DatagramHandlerTest : public ::testing::Test {
 protected:
  // A peer's address text as it advertises itself: 127.0.0.1.
  std::string peerText(const utils::bytes<64>& id, uint16_t tcpPort = 30303,
                       uint16_t udpPort = 30303) {
    return enodeOf(id, "127.0.0.1", tcpPort, udpPort);
  }
  // The seed goes in by pointer so that successive calls give different ids. Tests rely on this,
  // for example when three calls must make three table entries.
  utils::bytes<64> peerId(unsigned bucket = 16) {
    return testing::idInBucket(f.key, f.self.id, bucket, &f.seed);
  }
  void receive(const MessageInterface& message, const std::string& ip, int port) {
    handler.handle_udp_package(message.serialized(), ip, port);
  }
  void receiveRaw(const std::string& bytes, const std::string& ip, int port) {
    // The spare byte keeps the allocation non-empty even for an empty datagram. The array deleter
    // is needed because the memory comes from new[].
    std::shared_ptr<unsigned char> copy(new unsigned char[bytes.size() + 1],
                                        std::default_delete<unsigned char[]>());
    std::copy(bytes.begin(), bytes.end(), copy.get());
    // The size passed on leaves out the spare byte, so the handler sees exactly the bytes given.
    handler.handle_udp_package({copy, static_cast<int>(bytes.size())}, ip, port);
  }
  // Sums every bucket, so a test expecting 0 also notices an entry filed under an unexpected
  // bucket.
  std::size_t tableSize() {
    std::size_t total = 0;
    for (unsigned k = 0; k < Table::bucketCount; ++k) total += f.table.bucket(k)->entryCount();
    return total;
  }

  // Must stay declared before handler, which is built with a pointer to this table and is
  // destroyed first.
  TableFixture f;
  DatagramHandler handler{&f.table};
};

TEST_F(DatagramHandlerTest, PingAnsweredWithPongAndSenderAddedAtSourceAddress) {
  const utils::bytes<64> id = peerId();
  receive(PingMsg(peerText(id)), "10.0.0.7", 30303);

  const auto sent = f.sent.take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].ip, "10.0.0.7");
  EXPECT_EQ(sent[0].port, 30303);
  EXPECT_EQ(headOf(sent[0]).getType(), PongPacket);
  EXPECT_EQ(headOf(sent[0]).getFrom(), f.self.enode);

  const auto entries = f.table.bucket(id)->entriesCopy();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]->nodeInfo->ip, "10.0.0.7");
  EXPECT_EQ(entries[0]->nodeInfo->enode, peerText(id)) << "the advertised text stays";
}

TEST_F(DatagramHandlerTest, PongMarksSenderSeen) {
  const utils::bytes<64> id = peerId();
  receive(PingMsg(peerText(id)), "10.0.0.7", 30303);
  // Raises the entry's liveChecks to 1, which gives the pong something to clear.
  f.table.doRevalidate();
  const auto record = f.table.bucket(id)->oldestEntry();
  ASSERT_EQ(record->liveChecks, 1);
  // Drops the pong and anything the revalidation sent, so the last check sees only what the pong
  // causes.
  f.sent.take();

  receive(PongMsg(peerText(id)), "10.0.0.7", 30303);
  // Read through the pointer taken before the pong, so the existing entry itself must be updated,
  // not replaced.
  EXPECT_EQ(record->liveChecks, 0);
  EXPECT_TRUE(f.sent.take().empty()) << "a pong is not answered";
}

struct SourcePortCase {
  std::string name;
  uint16_t tcpPort;
  uint16_t udpPort;  // as the sender's text names them
  int sourcePort;
  bool accepted;
};

// The fixture already derives from ::testing::Test, so the parameter comes through
// WithParamInterface; TestWithParam would add a second Test base.
class SourcePortTest : public DatagramHandlerTest,
                       public ::testing::WithParamInterface<SourcePortCase> {};

TEST_P(SourcePortTest, OnlyTheAdvertisedUdpPortCounts) {
  const SourcePortCase& c = GetParam();
  receive(PingMsg(peerText(peerId(), c.tcpPort, c.udpPort)), "10.0.0.7", c.sourcePort);
  // An accepted ping yields one pong and one entry, a refused one neither. With the text naming
  // TCP 4000 and UDP 5000, source port 5000 passes and 4000 does not.
  EXPECT_EQ(f.sent.take().size(), c.accepted ? 1u : 0u);
  EXPECT_EQ(tableSize(), c.accepted ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SourcePortTest,
    ::testing::Values(SourcePortCase{"SamePort", 30303, 30303, 30303, true},
                      SourcePortCase{"OtherPort", 30303, 30303, 40000, false},
                      SourcePortCase{"Discport", 4000, 5000, 5000, true},
                      SourcePortCase{"TcpPortOfDiscportText", 4000, 5000, 4000, false}),
    [](const ::testing::TestParamInfo<SourcePortCase>& info) { return info.param.name; });

TEST_F(DatagramHandlerTest, SendersWithoutUsableIdAreDropped) {
  dev::test::LogCapture logs;
  // The first text has 128 characters where the id belongs, the length of 64 bytes in hex, but x
  // is no hex digit.
  const std::string senders[] = {
      "enode://" + std::string(128, 'x') + "@127.0.0.1:30303",  // does not parse
      peerText(utils::bytes<64>()),                             // zero id
      f.self.enode,                                             // this node
  };
  for (const std::string& from : senders) {
    receive(PingMsg(from), "10.0.0.7", 30303);
    receive(FindnodeMsg(from), "10.0.0.7", 30303);
  }
  EXPECT_TRUE(f.sent.take().empty());
  EXPECT_EQ(tableSize(), 0u);
  const auto lines = logs.take();
  // rfind with position 0 can match only at the start of the line, so this asks for at least one
  // line with that prefix.
  EXPECT_NE(std::find_if(
                lines.begin(), lines.end(),
                [](const std::string& line) { return line.rfind("Invalid nodeInfo: ", 0) == 0; }),
            lines.end());
}

TEST_F(DatagramHandlerTest, FindnodeAnsweredWithClosestNodesWithoutRecordingSender) {
  std::vector<std::string> known;
  for (int i = 0; i < 3; ++i) {
    // Ports 4000 to 4002 give the three nodes separate endpoints, as they share one IP address.
    const auto port = static_cast<uint16_t>(4000 + i);
    auto node = std::make_shared<Node>(peerText(peerId(), port, port));
    known.push_back(node->nodeInfo->enode);
    f.table.addSeenNode(node, true);
  }
  const utils::bytes<64> asker = peerId();
  receive(FindnodeMsg(peerText(asker)), "10.0.0.8", 30303);

  const auto sent = f.sent.take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].ip, "10.0.0.8");
  EXPECT_EQ(sent[0].port, 30303);
  // Parsed back from the captured bytes, so the wire form is tested along with the content.
  const NeighborsMsg answer(sent[0].data.first.get(), sent[0].data.second);
  EXPECT_EQ(answer.getType(), NeighborsPacket);
  EXPECT_EQ(answer.getFrom(), f.self.enode);
  // Compares the order too: the list must be the table's own result for the asker's id.
  EXPECT_EQ(answer.getNeighbors(), f.table.findClosestNodes(asker));
  // Closeness order depends on the ids, while known is in insertion order, so both are sorted
  // before comparing.
  auto listed = answer.getNeighbors();
  std::sort(listed.begin(), listed.end());
  std::sort(known.begin(), known.end());
  EXPECT_EQ(listed, known);
  EXPECT_EQ(tableSize(), 3u) << "the asker is not recorded";
}

TEST_F(DatagramHandlerTest, FindnodeFromLiveEntryListsItFirst) {
  const utils::bytes<64> asker = peerId();
  // A second node is needed for the first place in the answer to mean anything.
  f.table.addSeenNode(std::make_shared<Node>(peerText(peerId())), true);
  receive(PingMsg(peerText(asker)), "10.0.0.8", 30303);
  f.sent.take();
  // The answer holds the nodes closest to the sender's own id, so a sender already in the table is
  // its own best match.
  receive(FindnodeMsg(peerText(asker)), "10.0.0.8", 30303);
  const auto sent = f.sent.take();
  ASSERT_EQ(sent.size(), 1u);
  const NeighborsMsg answer(sent[0].data.first.get(), sent[0].data.second);
  ASSERT_EQ(answer.getNeighbors().size(), 2u);
  // Named at the address its datagrams came from, not the one it advertised.
  EXPECT_EQ(answer.getNeighbors().front(), enodeOf(asker, "10.0.0.8", 30303, 30303));
}

TEST_F(DatagramHandlerTest, OtherKindsAndGarbageAreIgnored) {
  const std::string from = peerText(peerId());
  // The sender text is a usable one, so only the type can be the reason for silence.
  for (int type = 5; type <= 13; ++type) receive(Message(type, from), "10.0.0.7", 30303);
  receive(Message(0, from), "10.0.0.7", 30303);
  receive(Message(14, from), "10.0.0.7", 30303);
  receiveRaw("\xff\xff\xff\xff\xff garbage", "10.0.0.7", 30303);
  receiveRaw("", "10.0.0.7", 30303);
  // A ping whose from field claims more bytes than the datagram holds.
  const auto ping = PingMsg(from).serialized();
  const std::string cut(reinterpret_cast<const char*>(ping.first.get()),
                        static_cast<std::size_t>(ping.second - 10));
  receiveRaw(cut, "10.0.0.7", 30303);
  EXPECT_TRUE(f.sent.take().empty());
  EXPECT_EQ(tableSize(), 0u);
}

class NeighborsTest : public DatagramHandlerTest {
 protected:
  NeighborsTest() {
    // The responder is known and was just asked.
    auto responder = std::make_shared<Node>(peerText(responderId, 30303, 5000));
    responder->nodeInfo->ip = "10.0.0.20";
    f.table.addSeenNode(responder, true);
    // Sends the question that makes later answers from this endpoint count. Without it they would
    // be ignored.
    f.table.findNode();
    f.sent.take();
  }
  void answer(std::vector<std::string> texts, const std::string& ip = "10.0.0.20",
              int port = 5000) {
    receive(NeighborsMsg(peerText(responderId, 30303, 5000), std::move(texts)), ip, port);
  }
  // Empties f.sent, so a second call returns only later pings. Endpoints come in sending order,
  // and each packet is checked to be a ping from this node.
  std::vector<std::string> pingedEndpoints() {
    std::vector<std::string> endpoints;
    for (const auto& package : f.sent.take()) {
      EXPECT_EQ(headOf(package).getType(), PingPacket);
      EXPECT_EQ(headOf(package).getFrom(), f.self.enode);
      endpoints.push_back(package.ip + ":" + std::to_string(package.port));
    }
    return endpoints;
  }

  // Initialized after the base fixture, whose seed it uses, and before the constructor body that
  // reads it.
  utils::bytes<64> responderId = peerId();
};

TEST_F(NeighborsTest, UnknownListedNodesArePinged) {
  const auto known = std::make_shared<Node>(peerText(peerId(), 30303, 6001));
  f.table.addSeenNode(known, true);
  // The last text has TCP port 7000 and UDP port 6003; the ping must go to the UDP port.
  answer({peerText(peerId(), 30303, 6002), known->nodeInfo->enode,
          enodeOf(peerId(), "10.3.0.3", 7000, 6003)});
  EXPECT_EQ(pingedEndpoints(), (std::vector<std::string>{"127.0.0.1:6002", "10.3.0.3:6003"}));
  // The two entries are the responder and the known node.
  EXPECT_EQ(tableSize(), 2u) << "listed nodes enter the table only when they answer";
}

TEST_F(NeighborsTest, UnusableIdsAreSkipped) {
  // The usable text comes last, which shows that a bad one is skipped without ending the loop.
  answer({"not an address", peerText(utils::bytes<64>(), 30303, 6001), f.self.enode,
          peerText(peerId(), 30303, 6004)});
  EXPECT_EQ(pingedEndpoints(), (std::vector<std::string>{"127.0.0.1:6004"}));
}

TEST_F(NeighborsTest, AtMostSixteenPings) {
  std::vector<std::string> texts;
  for (int i = 0; i < 20; ++i)
    texts.push_back(peerText(peerId(), 30303, static_cast<uint16_t>(6100 + i)));
  answer(texts);
  const auto pinged = pingedEndpoints();
  ASSERT_EQ(pinged.size(), FindnodeLog::pingsPerFindnode);
  // Texts are taken in list order, so of ports 6100 to 6119 the sixteenth, 6115, is the last one
  // pinged.
  EXPECT_EQ(pinged.back(), "127.0.0.1:6115");
}

TEST_F(NeighborsTest, AnswersToOneFindnodeTogetherPingSixteen) {
  uint16_t port = 6200;
  std::size_t pinged = 0;
  for (int answers = 0; answers < 5; ++answers) {
    std::vector<std::string> texts;
    for (int i = 0; i < 10; ++i) texts.push_back(peerText(peerId(), 30303, port++));
    answer(texts);
    pinged += pingedEndpoints().size();
  }
  // The five answers list 50 nodes but share one allowance of 16: the first uses 10, the second
  // the remaining 6, the others get none.
  EXPECT_EQ(pinged, FindnodeLog::pingsPerFindnode);
  // A new question brings a new allowance, so the next listed node is pinged again.
  f.table.findNode();  // the next question
  f.sent.take();
  answer({peerText(peerId(), 30303, port++)});
  EXPECT_EQ(pingedEndpoints().size(), 1u);
}

TEST_F(NeighborsTest, ListedNodesTheTableWouldRefuseAreNotPinged) {
  const auto known = std::make_shared<Node>(peerText(peerId(), 30303, 6300));
  known->nodeInfo->ip = "1.2.3.4";
  f.table.addSeenNode(known, true);
  answer({enodeOf(peerId(), "1.2.3.4", 30303, 6300), enodeOf(peerId(), "1.2.3.4", 30303, 6301)});
  EXPECT_EQ(pingedEndpoints(), (std::vector<std::string>{"1.2.3.4:6301"}))
      << "another id at a known endpoint is not pinged";
}

TEST(DatagramLogLimitTest, PerSourceAndOverallWithOneSuppressionLine) {
  dev::test::LogCapture logs;
  dev::utils::LogLimit limit("discovery datagram", dev::p2p::kDatagramLinesPerSource,
                             dev::p2p::kDatagramLinesPerWindow);
  // Every call gets this fixed instant or one derived from it, so the test never waits for a
  // window to pass.
  const auto start = dev::utils::LogLimit::Clock::now();
  std::size_t allowed = 0;
  for (int n = 0; n < 100; ++n) allowed += limit.allow("10.0.0.1", start);
  EXPECT_EQ(allowed, dev::p2p::kDatagramLinesPerSource);
  auto lines = logs.take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Further discovery datagram lines from 10.0.0.1 are suppressed for 60 s");

  // Many sources: the overall allowance ends it, with one line of its own.
  allowed = 0;
  for (int source = 0; source < 1000; ++source)
    for (int n = 0; n < 20; ++n) allowed += limit.allow("10.1." + std::to_string(source), start);
  // The sum below also counts suppression lines: those captured here, plus the one already written
  // for the first source.
  lines = logs.take();
  // The window holds at most the overall allowance and the one overall line.
  EXPECT_LE(dev::p2p::kDatagramLinesPerSource + 1 + allowed + lines.size(),
            dev::p2p::kDatagramLinesPerWindow + 1);
  // The overall line comes last, as no source gets another line in this window once it is written.
  EXPECT_EQ(lines.back(), "Further discovery datagram lines are suppressed for 60 s");

  // Exactly one window length after the start already counts as the new window, even for a source
  // that was suppressed.
  EXPECT_TRUE(limit.allow("10.0.0.1", start + dev::utils::LogLimit::defaultWindow))
      << "a new window";
}

TEST_F(NeighborsTest, AnswersFromEndpointsNotAskedAreIgnored) {
  const std::string listed = peerText(peerId(), 30303, 6005);
  answer({listed}, "10.0.0.21", 5000);  // another address
  EXPECT_TRUE(f.sent.take().empty());

  const utils::bytes<64> stranger = peerId();
  // The ignored answer above must not have used up the listed node, which is pinged now that the
  // same text comes from the asked endpoint.
  receive(NeighborsMsg(peerText(stranger, 30303, 5000), {listed}), "10.0.0.20", 5000);
  EXPECT_EQ(f.sent.take().size(), 1u) << "the asked endpoint counts, not the sender's id";
}

// Builds its own table and handler because the NeighborsTest constructor has already sent a
// findnode.
TEST(NeighborsUnaskedTest, NeighborsWithoutFindnodeAreIgnored) {
  TableFixture f;
  DatagramHandler handler(&f.table);
  const utils::bytes<64> responder = testing::idInBucket(f.key, f.self.id, 16, &f.seed);
  const utils::bytes<64> listed = testing::idInBucket(f.key, f.self.id, 16, &f.seed);
  // Sender and listed node both have usable ids, so the missing question is what keeps the handler
  // silent.
  const NeighborsMsg unsolicited(enodeOf(responder, "127.0.0.1", 30303, 30303),
                                 {enodeOf(listed, "10.9.0.1", 30303, 30303)});
  handler.handle_udp_package(unsolicited.serialized(), "10.0.0.20", 30303);
  EXPECT_TRUE(f.sent.take().empty());
}

}  // namespace
}  // namespace p2p
}  // namespace dev
