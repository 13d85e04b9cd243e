// The packet loop's reading of one frame body: which messages it hands to
// the handler, with their type and whole payload, and which it drops.
#include <vector>

#include <gtest/gtest.h>

#include "p2p/MessageHandler.h"
#include "p2p/PacketLoop.h"
#include "p2p/PeerLogLimit.h"
#include "proto/message.pb.h"
#include "tests/p2p/PeerTestSupport.h"

namespace dev {
namespace p2p {
namespace test {
namespace {

// Keeps the type and payload of every message handed to it.
class RecordingHandler : public MessageHandler {
 public:
  void onMessage(const SessionRef&, const Envelope& message, const PeerLogLimit&) override {
    received.emplace_back(message.type, std::string(reinterpret_cast<const char*>(message.payload),
                                                    static_cast<std::size_t>(message.length)));
  }
  std::vector<std::pair<int, std::string>> received;
};

std::string headOf(int type, const std::string& from) {
  MessageProto proto;
  proto.set_type(static_cast<MessageType>(type));
  proto.set_from(from);
  return proto.SerializeAsString();
}

TEST(PacketLoopTest, HandsUpPeerMessagesOfTheSessionsNodeOnly) {
  const utils::bytes<64> peer = randomId();
  const std::string from = enodeOf(peer, 4000);
  struct Case {
    const char* name;
    std::string payload;
    bool handedUp;
  };
  const std::vector<Case> cases = {
      {"lowest peer kind", headOf(NewTransactionPacket, from), true},
      {"highest peer kind", headOf(GetBlockPacket, from), true},
      {"ping over TCP", headOf(PingPacket, from), false},
      {"no type", headOf(UnknownPacket, from), false},
      {"type above 13", headOf(GetBlockPacket + 1, from), false},
      {"empty payload", "", false},
      {"not a valid message", std::string("\x08\x05\x22\x7f", 4), false},
      {"sender of another node", headOf(NewTransactionPacket, enodeOf(randomId(), 4000)), false},
      {"unreadable sender", headOf(NewTransactionPacket, "garbage"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingHandler handler;
    SenderCheck check(peer);
    deliverFrame(handler, SessionRef(), check, bodyOf(c.payload));
    if (!c.handedUp) {
      EXPECT_TRUE(handler.received.empty());
      continue;
    }
    ASSERT_EQ(handler.received.size(), 1u);
    EXPECT_EQ(handler.received[0].first, static_cast<int>(c.payload[1]));
    EXPECT_EQ(handler.received[0].second, c.payload);
  }
}

// A peer's incidents are logged up to the window's allowance, the first one
// beyond it says so once, and the next window starts afresh.
TEST(PeerLogLimitTest, AllowsIncidentsPerWindowAndSaysOnceWhenItStops) {
  dev::test::LogCapture log;
  PeerLogLimit limit;
  const auto start = PeerLogLimit::Clock::now();
  for (std::size_t i = 0; i < PeerLogLimit::incidentsPerWindow; ++i) {
    EXPECT_TRUE(limit.allow(start + std::chrono::milliseconds(i)));
  }
  EXPECT_TRUE(log.take().empty());
  const auto later = start + PeerLogLimit::window / 2;
  EXPECT_FALSE(limit.allow(later));
  EXPECT_FALSE(limit.allow(later));
  EXPECT_EQ(log.take(), std::vector<std::string>{
                            "Further peer input lines from this peer are suppressed for 30 s"});
  EXPECT_TRUE(limit.allow(start + PeerLogLimit::window));
  EXPECT_TRUE(log.take().empty());
}

}  // namespace
}  // namespace test
}  // namespace p2p
}  // namespace dev
