// The handshake over real loopback connections, both sides: a raw peer
// plays the other side with bytes built by hand.
#include <algorithm>

#include <gtest/gtest.h>

#include "core/Transaction.h"
#include "tests/p2p/PeerTestSupport.h"

namespace dev {
namespace p2p {
namespace test {
namespace {

const std::string ackBytes(Handshake::ack.data(), Handshake::ack.size());
const char timeoutLine[] = "Handshake failed, reason: Timeout, error: Success";
const char canceledLine[] = "Handshake failed, reason: TCP Error, error: Operation canceled";

// Host options whose handshake time-out passes quickly, so a case that
// waits through it ends in a fraction of a second.
HostOptions quickHandshakes() {
  HostOptions options;
  options.handshakeTimeout = std::chrono::milliseconds(100);
  return options;
}

// The options of a case's node: cases that end in a time-out take the
// quick one; the others keep the default, which a loaded machine meets.
HostOptions optionsFor(const std::vector<std::string>& lines) {
  const bool timesOut = std::find(lines.begin(), lines.end(), timeoutLine) != lines.end();
  return timesOut ? quickHandshakes() : HostOptions();
}

struct AcceptorCase {
  const char* name;
  // What the raw dialer sends ("" for nothing), unless it closes at once.
  std::function<std::string(const TestNode&, const utils::bytes<64>& dialerId)> text;
  bool closeAtOnce;
  bool acked;
  // Lines expected; with none, no "Handshake failed" line may appear.
  std::vector<std::string> lines;
};

TEST(HandshakeTest, AcceptorSideCases) {
  const std::vector<AcceptorCase> cases = {
      {"good",
       [](const TestNode&, const utils::bytes<64>& id) { return enodeOf(id, 4000); },
       false,
       true,
       {}},
      {"silent dialer",
       [](const TestNode&, const utils::bytes<64>&) { return std::string(); },
       false,
       false,
       {timeoutLine, canceledLine}},
      {"bad text",
       [](const TestNode&, const utils::bytes<64>&) { return std::string("hello"); },
       false,
       false,
       {"Invalid nodeInfo: hello"}},
      {"zero id",
       [](const TestNode&, const utils::bytes<64>&) { return enodeOf(utils::bytes<64>(), 4000); },
       false,
       false,
       {}},
      {"own id",
       [](const TestNode& node, const utils::bytes<64>&) {
         return enodeOf(node.key.getPublicKey(), 4000);
       },
       false,
       false,
       {}},
      {"closed during the handshake",
       [](const TestNode&, const utils::bytes<64>&) { return std::string(); },
       true,
       false,
       {"Handshake failed, reason: TCP Error, error: End of file"}},
  };
  for (const AcceptorCase& c : cases) {
    SCOPED_TRACE(c.name);
    LogWatch log;
    TestNode node(optionsFor(c.lines));
    node.start();
    const utils::bytes<64> dialerId = randomId();
    RawPeer dialer;
    ASSERT_TRUE(dialer.connectTo(node.tcpPort));
    if (c.closeAtOnce) {
      dialer.close();
    } else {
      const std::string text = c.text(node, dialerId);
      if (!text.empty()) {
        ASSERT_TRUE(dialer.sendAll(text));
      }
      if (c.acked) {
        EXPECT_EQ(dialer.readExact(ackBytes.size()), ackBytes);
        EXPECT_TRUE(waitUntil([&] { return node.host->havePeerSession(dialerId); }));
        // The handshake leaves the list right after the session is registered.
        EXPECT_TRUE(waitUntil([&] { return !node.host->isHandshaking(dialerId); }));
      } else {
        EXPECT_TRUE(dialer.waitClosed());
        EXPECT_FALSE(node.host->havePeerSession(dialerId));
      }
    }
    for (const std::string& line : c.lines) EXPECT_TRUE(log.waitFor(line)) << line;
    if (c.lines.empty()) {
      EXPECT_EQ(log.count("Handshake failed"), 0u);
    }
  }
}

struct DialerCase {
  const char* name;
  std::string reply;  // what the raw acceptor answers; "" for nothing
  bool session;
  std::vector<std::string> lines;
};

TEST(HandshakeTest, DialerSideCases) {
  const std::vector<DialerCase> cases = {
      {"good", ackBytes, true, {}},
      {"fifth byte not compared", std::string("TSV1x"), true, {}},
      {"wrong acknowledgment", std::string("NOPE", 5), false, {}},
      {"silent acceptor", "", false, {timeoutLine, canceledLine}},
  };
  for (const DialerCase& c : cases) {
    SCOPED_TRACE(c.name);
    LogWatch log;
    TestNode node(optionsFor(c.lines));
    node.start();
    RawListener listener;
    const utils::bytes<64> peerId = randomId();
    node.host->connect(std::make_shared<Node>(enodeOf(peerId, listener.port())));
    RawPeer accepted = listener.accept();
    ASSERT_TRUE(accepted.valid());
    // The dialer's first step: exactly its own address text.
    const std::string own = node.host->ownInfo().enode;
    EXPECT_EQ(accepted.readExact(own.size()), own);
    if (!c.reply.empty()) {
      ASSERT_TRUE(accepted.sendAll(c.reply));
    }
    if (c.session) {
      EXPECT_TRUE(waitUntil([&] { return node.host->havePeerSession(peerId); }));
      EXPECT_EQ(node.host->outboundSessions().size(), 1u);
    } else {
      EXPECT_TRUE(accepted.waitClosed());
      EXPECT_FALSE(node.host->havePeerSession(peerId));
    }
    for (const std::string& line : c.lines) EXPECT_TRUE(log.waitFor(line)) << line;
    EXPECT_TRUE(waitUntil([&] { return !node.host->isHandshaking(peerId); }));
  }
}

// The acceptor may send its first frame in the same segment as the
// acknowledgment: the dialer reads exactly the 5 bytes and the frame
// reaches its session.
TEST(HandshakeTest, FrameRightAfterTheAcknowledgmentArrives) {
  TestNode node;
  Collector<PeerInput<std::shared_ptr<core::Transaction>>> transactions(&node.transactionChannel);
  node.start();
  RawListener listener;
  const utils::bytes<64> peerId = randomId();
  const std::string peerText = enodeOf(peerId, listener.port());
  node.host->connect(std::make_shared<Node>(peerText));
  RawPeer accepted = listener.accept();
  ASSERT_TRUE(accepted.valid());
  ASSERT_TRUE(accepted.readExact(node.host->ownInfo().enode.size()));
  ASSERT_TRUE(accepted.sendAll(ackBytes + frameOf(transactionPayload(peerText, 0x5a))));
  ASSERT_TRUE(transactions.waitSize(1));
  const auto element = transactions.at(0);
  utils::bytes<64> data;
  for (std::size_t i = 0; i < data.size; ++i) data[i] = 0x5a;
  EXPECT_EQ(element.second->getData(), data);
  const auto session = element.first.lock();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->nodeInfo.id, peerId);
  EXPECT_TRUE(session->outbound);
}

}  // namespace
}  // namespace test
}  // namespace p2p
}  // namespace dev

namespace dev {
namespace p2p {
namespace test {
namespace {

// A step that completes just as its time-out expires (both ready when the
// event loop next runs, as after a stall) ends in a session, and the stale
// expiry must not close the session's connection afterwards.
TEST(HandshakeTest, ExpiryQueuedWithTheLastStepLeavesTheSessionOpen) {
  boost::asio::io_context stalled;   // run by hand, so the test decides when
  TestNode node(quickHandshakes());  // not started: only its session table is used
  RawListener listener;
  const utils::bytes<64> peerId = randomId();
  auto socket = std::make_shared<TCPSocket>(stalled);
  socket->socket.connect(
      boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), listener.port()));
  RawPeer accepted = listener.accept();
  ASSERT_TRUE(accepted.valid());
  auto handshake = std::make_shared<Handshake>(
      node.host.get(), socket, std::make_shared<NodeInfo>(enodeOf(peerId, listener.port())),
      Admission());
  handshake->transition(boost::system::error_code());
  handshake.reset();
  const std::string own = node.host->ownInfo().enode;
  while (stalled.run_one_for(std::chrono::milliseconds(10)) == 0) {
  }
  ASSERT_EQ(accepted.readExact(own.size()), own);  // the dialer now waits for the ack
  ASSERT_TRUE(accepted.sendAll(ackBytes));
  // The stall: the event loop stays idle until the time-out has expired
  // and the acknowledgment waits in the socket.
  const auto expired = std::chrono::steady_clock::now() + node.host->handshakeTimeout();
  ASSERT_TRUE(waitUntil([&] {
    return std::chrono::steady_clock::now() > expired &&
           socket->socket.available() >= ackBytes.size();
  }));
  stalled.run_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(node.host->havePeerSession(peerId));
  EXPECT_TRUE(accepted.quietAndOpen());
  // End the session, so its packet loop lets the host go.
  node.host->peerSession(peerId).lock()->close();
  stalled.run_for(std::chrono::milliseconds(100));
}

}  // namespace
}  // namespace test
}  // namespace p2p
}  // namespace dev
