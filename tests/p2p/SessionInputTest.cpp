// What a session's input may cost the node, driven by hostile raw peers over
// real loopback connections: floods of empty frames, one very large frame,
// and frames under a wrong sender.
#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <new>
#include <thread>

#include <gtest/gtest.h>

#include "core/Transaction.h"
#include "p2p/Handshake.h"
#include "p2p/PeerLogLimit.h"
#include "p2p/Session.h"
#include "proto/message.pb.h"
#include "tests/p2p/PeerTestSupport.h"
#include "tests/support/Resident.h"

namespace dev {
namespace p2p {
namespace test {
namespace {

using TransactionInput = PeerInput<std::shared_ptr<core::Transaction>>;

// How long the node may take for a flood's millions of frames.
constexpr std::chrono::seconds floodPatience{60};

using ::dev::test::addressSanitizer;
using ::dev::test::residentBytes;

// The highest resident memory seen while it runs, sampled on its own thread.
class PeakResident {
 public:
  PeakResident()
      : peak(residentBytes()), sampler([this] {
          while (!done) {
            peak = std::max(peak.load(), residentBytes());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
          }
        }) {}
  ~PeakResident() { stop(); }
  std::size_t stop() {
    done = true;
    if (sampler.joinable()) sampler.join();
    return peak;
  }

 private:
  std::atomic<bool> done{false};
  std::atomic<std::size_t> peak;
  std::thread sampler;
};

// A raw peer with a session on the node, under a fresh id.
struct Peer {
  utils::bytes<64> id = randomId();
  uint16_t port = 4000;
  RawPeer socket;
  std::string text() const { return enodeOf(id, port); }
};

void connectPeer(TestNode& node, Peer& peer) {
  ASSERT_TRUE(peer.socket.handshake(node.tcpPort, peer.id, peer.port));
  ASSERT_TRUE(waitUntil([&] { return node.host->havePeerSession(peer.id); }));
}

// One piece of empty frames as large as a read may be: 76 00 00 00 over and
// over, closed by a frame whose body is the CR LF that ends the piece.
std::string emptyFramesPiece() {
  const std::string lastFrame("\x76\x00\x00\x02\r\n", 6);
  const std::size_t frames = (Session::readLimit - lastFrame.size()) / 4;
  std::string piece;
  piece.reserve(frames * 4 + lastFrame.size());
  for (std::size_t i = 0; i < frames; ++i) piece.append("\x76\x00\x00\x00", 4);
  return piece + lastFrame;
}

// Millions of empty frames in one piece wait as the peer's bytes, not as
// millions of frames in hand: the node's memory grows by little more than
// the piece, and another peer's handshake completes within the time a
// dialler waits for each step.
TEST(SessionInputTest, FloodOfEmptyFramesCostsTheSenderNotTheNode) {
  TestNode node;
  Collector<TransactionInput> transactions(&node.transactionChannel);
  node.start();
  Peer flooder;
  connectPeer(node, flooder);
  const std::string flood = emptyFramesPiece() + frameOf(transactionPayload(flooder.text(), 7));

  PeakResident peak;
  const std::size_t before = residentBytes();
  // Once it is sent, the node still reads and cuts it while the honest
  // peer dials.
  ASSERT_TRUE(flooder.socket.sendAll(flood));
  Peer honest;
  ASSERT_TRUE(honest.socket.connectTo(node.tcpPort));
  ASSERT_TRUE(honest.socket.sendAll(honest.text()));
  const auto ack = honest.socket.readExact(Handshake::ack.size(), node.host->handshakeTimeout());
  EXPECT_TRUE(ack.has_value()) << "the handshake took longer than a dialler waits";
  // Taking millions of frames is the flooder's own session's work; it may
  // take long under the sanitizers.
  ASSERT_TRUE(waitUntil([&] { return transactions.size() >= 1; }, floodPatience));
  EXPECT_EQ(transactions.at(0).second->getData()[0], 7);
  EXPECT_TRUE(node.host->havePeerSession(honest.id));

  // The piece in the read buffer and in the codec, with slack for the
  // allocator: far below what millions of frames in hand would take.
  const std::size_t growthLimit = 6 * Session::readLimit;
  if (!addressSanitizer) {
    EXPECT_LT(peak.stop() - before, growthLimit);
  }
}

// After one frame of the largest size the session gives its input memory
// back: an idle session costs what any idle session costs.
TEST(SessionInputTest, LargeFrameThenIdlenessReleasesTheReadBuffer) {
  TestNode node;
  Collector<TransactionInput> transactions(&node.transactionChannel);
  node.start();
  Peer peer;
  connectPeer(node, peer);
  // A body of the largest size that reads as no message, then a transaction
  // to show it was taken.
  const std::string large(Session::payloadLimit, 'x');
  ASSERT_TRUE(peer.socket.sendAll(frameOf(large) + frameOf(transactionPayload(peer.text(), 3))));
  ASSERT_TRUE(transactions.waitSize(1));
  const auto session = node.host->peerSession(peer.id).lock();
  ASSERT_TRUE(session);
  EXPECT_LE(session->inputBufferBytes(), Session::readBufferKept + FmTcpCodec::ringKept);
}

// Input that holds an unfinished frame past the frame time-out ends its
// session; a peer whose frames each complete in time stays, though its
// input is never without a frame begun.
TEST(SessionInputTest, FrameNotCompletedInTimeEndsItsSession) {
  LogWatch log;
  HostOptions options;
  options.frameTimeout = std::chrono::milliseconds(400);
  TestNode node(options);
  Collector<TransactionInput> transactions(&node.transactionChannel);
  node.start();
  Peer stalled, steady;
  connectPeer(node, stalled);
  connectPeer(node, steady);
  const std::string frame = frameOf(transactionPayload(steady.text(), 1));
  const std::size_t half = frame.size() / 2;
  // The steady peer begins first: were completed frames not to count, its
  // session would end before the stalled one.
  ASSERT_TRUE(steady.socket.sendAll(frame.substr(0, half)));
  ASSERT_TRUE(stalled.socket.sendAll(frameOf(transactionPayload(stalled.text(), 2)).substr(0, 9)));
  std::size_t completed = 0;
  EXPECT_TRUE(waitUntil([&] {
    // Each frame is done within a poll's pause, far inside the time-out.
    if (!steady.socket.sendAll(frame.substr(half) + frame.substr(0, half))) return true;
    ++completed;
    return !node.host->havePeerSession(stalled.id);
  }));
  EXPECT_TRUE(stalled.socket.waitClosed());
  EXPECT_TRUE(
      log.waitFor("Frame not completed in time, disconnecting id: " + stalled.id.toString()));
  EXPECT_TRUE(transactions.waitSize(completed));
  EXPECT_TRUE(steady.socket.quietAndOpen());
  EXPECT_EQ(log.count("Frame not completed in time"), 1u);
}

// Unfinished frames of several peers together pass the node's budget for
// peer memory: sessions are closed until the rest fit, and a peer holding
// little is still served.
TEST(SessionInputTest, PeerMemoryStaysWithinTheBudget) {
  LogWatch log;
  constexpr std::size_t budget = 16u << 20;
  HostOptions options;
  const auto memory = std::make_shared<PeerMemory>(budget);
  options.peerMemory = memory;
  TestNode node(options);
  Collector<TransactionInput> transactions(&node.transactionChannel);
  node.start();
  std::vector<Peer> holders(3);
  Peer honest;
  for (Peer& peer : holders) connectPeer(node, peer);
  connectPeer(node, honest);
  // 7 MiB of a 10 MiB frame each, held in the codec.
  std::string unfinished = frameOf(std::string(Session::payloadLimit, 'x')).substr(0, 7u << 20);
  unfinished += "\r\n";
  for (Peer& peer : holders) peer.socket.sendAll(unfinished);  // may be cut off
  EXPECT_TRUE(log.waitFor("Peer memory budget exceeded, disconnecting id: "));
  std::size_t closed = 0;
  for (Peer& peer : holders)
    if (peer.socket.waitClosed(std::chrono::milliseconds(500))) ++closed;
  EXPECT_GE(closed, 1u);
  // A closed session gives its input back on the network thread.
  EXPECT_TRUE(waitUntil([&] { return memory->total() <= budget; }))
      << memory->total() << " bytes held";
  ASSERT_TRUE(honest.socket.sendAll(frameOf(transactionPayload(honest.text(), 4))));
  ASSERT_TRUE(transactions.waitSize(1));
  EXPECT_EQ(transactions.at(0).second->getData()[0], 4);
  EXPECT_TRUE(honest.socket.quietAndOpen());
}

// The voluntary context switches of the calling thread so far.
long threadSwitches() {
  std::ifstream status("/proc/thread-self/status");
  const std::string field = "voluntary_ctxt_switches:";
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
  return -1;
}

// A message of a kind the test handler drops once beforePush has seen it.
std::string droppedPayload(const std::string& from, uint8_t fill) {
  NewTransactionMessageProto message;
  message.ParseFromString(transactionPayload(from, fill));
  message.set_type(NewPunishPacket);
  return message.SerializeAsString();
}

// Frames that arrive together reach the packet loop together: its thread
// does not wait for the network thread between them, so a burst costs a
// few hand-overs between the two threads, not one per frame.
TEST(SessionInputTest, FramesReadTogetherReachTheLoopWithoutAWaitEach) {
  constexpr int kFrames = 2000;
  TestNode node;
  std::atomic<int> seen{0};
  std::atomic<long> firstSwitches{0}, lastSwitches{0};
  node.handler.beforePush = [&](const Envelope& message) {
    if (message.type != NewPunishPacket) return;
    const int n = ++seen;
    if (n == 1) firstSwitches = threadSwitches();
    if (n == kFrames) lastSwitches = threadSwitches();
  };
  node.start();
  Peer peer;
  connectPeer(node, peer);
  std::string burst;
  for (int i = 0; i < kFrames; ++i)
    burst += frameOf(droppedPayload(peer.text(), static_cast<uint8_t>(i)));
  ASSERT_TRUE(peer.socket.sendAll(burst));
  ASSERT_TRUE(waitUntil([&] { return seen.load() == kFrames; }));
  EXPECT_LT(lastSwitches - firstSwitches, kFrames / 10) << "waits of the loop thread";
}

// While its message is handled, a frame counts against the budget with
// what may be decoded from it, and is given back once the handler returns.
TEST(SessionInputTest, AFrameCountsAgainstTheBudgetWhileItsMessageIsHandled) {
  HostOptions options;
  const auto memory = std::make_shared<PeerMemory>();
  options.peerMemory = memory;
  TestNode node(options);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> handling{false};
  node.handler.beforePush = [&](const Envelope&) {
    handling = true;
    released.wait();
  };
  node.start();
  Peer peer;
  connectPeer(node, peer);
  // A transaction message whose body is 1 MiB of bytes: only its head is read
  // before the handler takes it.
  const std::string payload = transactionPayload(peer.text(), 1) +
                              std::string("\x2a\x80\x80\x40", 4) + std::string(1u << 20, 'x');
  ASSERT_TRUE(peer.socket.sendAll(frameOf(payload)));
  ASSERT_TRUE(waitUntil([&] { return handling.load(); }));
  EXPECT_GE(memory->total(), 3 * payload.size());
  release.set_value();
  EXPECT_TRUE(waitUntil([&] { return memory->total() < payload.size(); }))
      << memory->total() << " bytes held";
}

// Memory that runs out while one peer's message is handled ends that
// peer's session; the node and its other sessions go on.
TEST(SessionInputTest, AFailedAllocationWhileAMessageIsHandledEndsOnlyItsSession) {
  LogWatch log;
  TestNode node;
  Collector<TransactionInput> transactions(&node.transactionChannel);
  Peer failing, other;
  node.handler.beforePush = [&](const Envelope& message) {
    if (message.from == failing.text()) throw std::bad_alloc();
  };
  node.start();
  connectPeer(node, failing);
  connectPeer(node, other);
  ASSERT_TRUE(failing.socket.sendAll(frameOf(transactionPayload(failing.text(), 1))));
  EXPECT_TRUE(log.waitFor("Out of memory for a message, disconnecting id: "));
  EXPECT_TRUE(failing.socket.waitClosed());
  ASSERT_TRUE(other.socket.sendAll(frameOf(transactionPayload(other.text(), 2))));
  ASSERT_TRUE(transactions.waitSize(1));
  EXPECT_EQ(transactions.at(0).second->getData()[0], 2);
}

// A peer that sends nothing but frames under another sender's name gets a
// few lines a minute into the log, not two per frame.
TEST(SessionInputTest, WrongSenderFloodWritesBoundedLines) {
  LogWatch log;
  TestNode node;
  Collector<TransactionInput> transactions(&node.transactionChannel);
  node.start();
  Peer peer;
  connectPeer(node, peer);
  const std::string impostor = frameOf(transactionPayload(enodeOf(randomId(), peer.port), 1));
  const std::string unreadableSender = frameOf(transactionPayload("enode://nonsense", 2));
  const std::string unreadable = frameOf(std::string("\x08\x05\x22\x7f", 4));
  std::string flood;
  for (int i = 0; i < 500; ++i) flood += impostor + unreadableSender + unreadable;
  ASSERT_TRUE(peer.socket.sendAll(flood + frameOf(transactionPayload(peer.text(), 3))));
  ASSERT_TRUE(transactions.waitSize(1));
  EXPECT_EQ(transactions.at(0).second->getData()[0], 3);

  // Every kind was seen, within one allowance for all.
  const std::size_t wrongSender = log.count("Dropped message from ");
  const std::size_t unreadableLines = log.count("Dropped unreadable message");
  EXPECT_GE(wrongSender, 1u);
  EXPECT_GE(log.count("Invalid nodeInfo: "), 1u);
  EXPECT_GE(unreadableLines, 1u);
  EXPECT_LE(wrongSender + unreadableLines, PeerLogLimit::incidentsPerWindow);
  EXPECT_LE(log.count("Invalid nodeInfo: "), wrongSender);
  EXPECT_EQ(log.count("Further peer input lines from 127.0.0.1 are suppressed"), 1u);
}

}  // namespace
}  // namespace test
}  // namespace p2p
}  // namespace dev
