// The node's peer messages: the dispatch of one frame body, through a
// session's packet loop, to the consumer of its kind, driven directly with
// no socket; and the broadcast threads, through a real host to a raw peer.
#include <gtest/gtest.h>

#include "core/Block.h"
#include "core/Blockheader.h"
#include "core/Punish.h"
#include "core/Transaction.h"
#include "core/Vote.h"
#include "crypto/SKey.h"
#include "node/PeerMessages.h"
#include "p2p/Host.h"
#include "p2p/PacketLoop.h"
#include "p2p/SyncMessages.h"
#include "proto/message.pb.h"
#include "tests/p2p/PeerTestSupport.h"

namespace dev {
namespace node {
namespace {

using namespace p2p;
using p2p::test::bodyOf;
using p2p::test::Collector;
using p2p::test::enodeOf;
using p2p::test::randomId;

// Every channel of received items drained by a collector of its own.
struct Sinks {
  PeerMessages messages;
  Collector<PeerInput<std::shared_ptr<core::Block>>> newBlocks{&messages.newBlockChannel},
      syncBlocks{&messages.syncBlockChannel};
  Collector<PeerInput<std::shared_ptr<core::Blockheader>>> invs{&messages.blockInvChannel},
      gets{&messages.getBlockChannel};
  Collector<PeerInput<std::shared_ptr<core::Transaction>>> transactions{&messages.transactionQueue};
  Collector<PeerInput<std::shared_ptr<core::Vote>>> votes{&messages.voteChannel};
  Collector<PeerInput<std::shared_ptr<core::Punish>>> punishes{&messages.punishChannel};
  Collector<PeerInput<RequestSyncMsg>> requests{&messages.requestSyncChannel};
  Collector<PeerInput<ResponseSyncMsg>> responses{&messages.responseSyncChannel};

  // Element counts, in the order of the names below, once every collector
  // has stopped: a push returns only after a collector took its value, so
  // the counts are then final and a stray push cannot arrive later.
  std::vector<std::size_t> finalSizes() {
    newBlocks.stop();
    syncBlocks.stop();
    invs.stop();
    gets.stop();
    transactions.stop();
    votes.stop();
    punishes.stop();
    requests.stop();
    responses.stop();
    return {newBlocks.size(), syncBlocks.size(),   invs.size(),
            gets.size(),      transactions.size(), votes.size(),
            punishes.size(),  requests.size(),     responses.size()};
  }
};

// Objects as a node writes them: sealed, every fixed-width field present.
crypto::SKey& sealingKey() {
  static crypto::SKey* const key = [] {
    auto* made = new crypto::SKey;
    made->randomInit();
    return made;
  }();
  return *key;
}

void fillTransaction(TransactionProto& proto) {
  core::Transaction item(utils::bytes<64>(std::string(128, '7')));
  item.seal(&sealingKey());
  proto = *item.toProto(true);
}

void fillVote(VoteProto& proto) {
  proto = *core::Vote(&sealingKey(), "").toProto(true);
}

void fillPunish(PunishProto& proto) {
  const utils::bytes<32> hash;
  const utils::bytes<64> signature;
  core::Punish item(hash, signature, hash, signature);
  item.seal(&sealingKey());
  proto = *item.toProto(true);
}

void fillHeader(BlockheaderProto& proto, uint64_t index = 9) {
  proto = *core::Blockheader(10, index, sealingKey().getPublicKey()).toProto(true);
}

void fillBlock(BlockProto& proto) {
  fillHeader(*proto.mutable_header());
  fillVote(*proto.add_votes());
  fillTransaction(*proto.add_transactions());
}

template <typename Proto>
std::string encode(int type, const std::string& from, void (*fill)(Proto&)) {
  Proto proto;
  proto.set_type(static_cast<MessageType>(type));
  proto.set_from(from);
  fill(proto);
  return proto.SerializeAsString();
}

TEST(PeerMessagesTest, EachKindReachesItsConsumer) {
  const utils::bytes<64> peer = randomId();
  const std::string from = enodeOf(peer, 4000);
  // Index of the sink: 0 newBlock, 1 syncBlock, 2 blockInv, 3 getBlock,
  // 4 transaction, 5 vote, 6 punish, 7 requestSync, 8 responseSync; -1 none.
  struct Case {
    const char* name;
    std::string payload;
    int sink;
  };
  const std::string transaction = encode<NewTransactionMessageProto>(
      NewTransactionPacket, from,
      [](NewTransactionMessageProto& m) { fillTransaction(*m.mutable_transaction()); });
  std::string asVote = transaction;
  asVote[1] = NewVotePacket;  // same bytes, type 6: read as a vote, refused
  const std::vector<Case> cases = {
      {"transaction", transaction, 4},
      {"the type decides how the body reads", asVote, -1},
      {"transaction without its item",
       encode<NewTransactionMessageProto>(NewTransactionPacket, from,
                                          [](NewTransactionMessageProto&) {}),
       -1},
      {"an empty transaction",
       encode<NewTransactionMessageProto>(
           NewTransactionPacket, from,
           [](NewTransactionMessageProto& m) { m.mutable_transaction(); }),
       -1},
      {"vote",
       encode<NewVoteMessageProto>(NewVotePacket, from,
                                   [](NewVoteMessageProto& m) { fillVote(*m.mutable_vote()); }),
       5},
      {"block",
       encode<NewBlockMessageProto>(NewBlockPacket, from,
                                    [](NewBlockMessageProto& m) { fillBlock(*m.mutable_block()); }),
       0},
      {"punishment",
       encode<NewPunishMessageProto>(
           NewPunishPacket, from,
           [](NewPunishMessageProto& m) { fillPunish(*m.mutable_punish()); }),
       6},
      {"sync request",
       encode<RequestSyncMessageProto>(RequestSyncPacket, from,
                                       [](RequestSyncMessageProto& m) {
                                         fillHeader(*m.mutable_header());
                                         m.set_prerequest(true);
                                       }),
       7},
      {"sync response",
       encode<ResponseSyncMessageProto>(ResponseSyncPacket, from,
                                        [](ResponseSyncMessageProto& m) { m.set_ledgerindex(12); }),
       8},
      {"sync block",
       encode<NewBlockMessageProto>(SyncBlockPacket, from,
                                    [](NewBlockMessageProto& m) { fillBlock(*m.mutable_block()); }),
       1},
      {"announcement",
       encode<BlockInvProto>(BlockInvPacket, from,
                             [](BlockInvProto& m) { fillHeader(*m.mutable_header()); }),
       2},
      {"block request",
       encode<GetBlockProto>(GetBlockPacket, from,
                             [](GetBlockProto& m) { fillHeader(*m.mutable_header()); }),
       3},
      {"ping over TCP", encode<PingMessageProto>(PingPacket, from, [](PingMessageProto&) {}), -1},
      {"no type", encode<MessageProto>(UnknownPacket, from, [](MessageProto&) {}), -1},
      // A whole transaction message but for its type: only the type rule drops it.
      {"type above 13",
       encode<NewTransactionMessageProto>(
           GetBlockPacket + 1, from,
           [](NewTransactionMessageProto& m) { fillTransaction(*m.mutable_transaction()); }),
       -1},
      {"empty payload", "", -1},
      {"not a valid message", std::string("\x08\x05\x22\x7f", 4), -1},
      {"sender of another node",
       encode<NewTransactionMessageProto>(
           NewTransactionPacket, enodeOf(randomId(), 4000),
           [](NewTransactionMessageProto& m) { fillTransaction(*m.mutable_transaction()); }),
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sinks sinks;
    SenderCheck check(peer);
    deliverFrame(sinks.messages, SessionRef(), check, bodyOf(c.payload));
    std::vector<std::size_t> expected(9, 0);
    if (c.sink >= 0) expected[static_cast<std::size_t>(c.sink)] = 1;
    EXPECT_EQ(sinks.finalSizes(), expected);
  }
}

TEST(PeerMessagesTest, SyncMessagesArriveWithTheirFields) {
  const utils::bytes<64> peer = randomId();
  const std::string from = enodeOf(peer, 4000);
  Sinks sinks;
  SenderCheck check(peer);
  deliverFrame(
      sinks.messages, SessionRef(), check,
      bodyOf(encode<ResponseSyncMessageProto>(
          ResponseSyncPacket, from, [](ResponseSyncMessageProto& m) { m.set_ledgerindex(12); })));
  deliverFrame(sinks.messages, SessionRef(), check,
               bodyOf(encode<RequestSyncMessageProto>(
                   RequestSyncPacket, from,
                   [](RequestSyncMessageProto& m) { fillHeader(*m.mutable_header(), 5); })));
  ASSERT_TRUE(sinks.responses.waitSize(1));
  EXPECT_EQ(sinks.responses.at(0).second.getLedgerIndex(), 12u);
  EXPECT_EQ(sinks.responses.at(0).second.getFrom(), from);
  ASSERT_TRUE(sinks.requests.waitSize(1));
  EXPECT_FALSE(sinks.requests.at(0).second.getPreRequest());
  EXPECT_EQ(sinks.requests.at(0).second.getHeader()->getIndex(), 5u);
}

// A stream of transactions that nobody takes yet never holds up the blocks
// behind it: the packet loop queues the transactions and goes on, so each
// block reaches the block thread, in the order sent, while the
// transactions wait; past the queue's bound they are dropped, not waited
// on.
TEST(PeerMessagesTest, BlocksBehindAStreamOfTransactionsReachTheirConsumerInOrder) {
  const utils::bytes<64> peer = randomId();
  const std::string from = enodeOf(peer, 4000);
  PeerMessages messages;
  Collector<PeerInput<std::shared_ptr<core::Block>>> blocks(&messages.newBlockChannel);
  const auto transaction = bodyOf(encode<NewTransactionMessageProto>(
      NewTransactionPacket, from,
      [](NewTransactionMessageProto& m) { fillTransaction(*m.mutable_transaction()); }));
  const auto blockFrame = [&](uint64_t index) {
    BlockProto proto;
    fillBlock(proto);
    proto.mutable_header()->set_index(index);
    NewBlockMessageProto message;
    message.set_type(NewBlockPacket);
    message.set_from(from);
    *message.mutable_block() = proto;
    return bodyOf(message.SerializeAsString());
  };
  constexpr std::size_t kStream = PeerMessages::kTransactionQueueCapacity + 100;
  std::thread loop([&] {
    SenderCheck check(peer);
    for (uint64_t index = 1; index <= 3; ++index) {
      for (std::size_t i = 0; i < kStream / 3; ++i)
        deliverFrame(messages, SessionRef(), check, transaction);
      deliverFrame(messages, SessionRef(), check, blockFrame(index));
    }
  });
  const bool arrived = blocks.waitSize(3);
  if (!arrived) messages.closeInput();  // lets a loop held up by a push end
  loop.join();
  ASSERT_TRUE(arrived);
  for (uint64_t i = 0; i < 3; ++i) EXPECT_EQ(blocks.at(i).second->getIndex(), i + 1);

  Collector<PeerInput<std::shared_ptr<core::Transaction>>> transactions(&messages.transactionQueue);
  transactions.stop();
  EXPECT_EQ(transactions.size(), PeerMessages::kTransactionQueueCapacity);
}

// A host started with the peer messages as its handler and their broadcast
// threads; torn down in the order the client uses.
struct BroadcastingHost {
  BroadcastingHost() : tcpPort(p2p::test::freeTcpPort()) {
    key.randomInit();
    host = std::make_shared<Host>(key.getPublicKey(), std::vector<std::string>(), tcpPort,
                                  p2p::test::freeUdpPort(), &key, &messages, &stopFlag);
    host->start_network();
    messages.startBroadcasts(*host);
  }
  ~BroadcastingHost() {
    messages.closeInput();
    messages.stopBroadcasts();
    host.reset();
  }

  crypto::SKey key;
  std::atomic<bool> stopFlag{false};
  PeerMessages messages;
  const uint16_t tcpPort;
  std::shared_ptr<Host> host;
};

// Items pushed one after another leave as one message each, in order,
// stamped with the host's own address text; a vote carries a time to live
// of 1, the other messages none. Each kind has its own broadcast thread, so
// the vote may leave between the transactions: only each kind's own order
// is kept.
TEST(PeerMessagesTest, BroadcastsSendOneMessagePerItemInOrder) {
  BroadcastingHost node;
  p2p::test::RawPeer peer;
  const utils::bytes<64> id = randomId();
  ASSERT_TRUE(peer.handshake(node.tcpPort, id, 4000));
  ASSERT_TRUE(p2p::test::waitUntil([&] { return node.host->havePeerSession(id); }));
  // More than one batch: each push returns at once, the items wait in the
  // queues, the session's send queue and the peer's socket.
  constexpr int burst = 100;
  for (int i = 0; i < burst; ++i) {
    utils::bytes<64> data;
    data[0] = static_cast<uint8_t>(i);
    ASSERT_TRUE(
        node.messages.broadcastTransactions.push(std::make_shared<core::Transaction>(data)));
  }
  ASSERT_TRUE(node.messages.broadcastVotes.push(std::make_shared<core::Vote>(&node.key, "")));
  int transactions = 0;
  int votes = 0;
  for (int frame = 0; frame < burst + 1; ++frame) {
    const auto payload = peer.readFrame();
    ASSERT_TRUE(payload) << frame;
    TCPMessageProto head;
    ASSERT_TRUE(head.ParseFromString(*payload)) << frame;
    EXPECT_EQ(head.from(), node.host->ownInfo().enode) << frame;
    if (head.type() == NewVotePacket) {
      EXPECT_EQ(head.ttl(), 1u);
      ++votes;
      continue;
    }
    NewTransactionMessageProto message;
    ASSERT_TRUE(message.ParseFromString(*payload)) << frame;
    EXPECT_EQ(message.type(), NewTransactionPacket) << frame;
    EXPECT_EQ(message.ttl(), 0u) << frame;
    ASSERT_FALSE(message.transaction().data().empty()) << frame;
    EXPECT_EQ(static_cast<uint8_t>(message.transaction().data().at(0)), transactions) << frame;
    ++transactions;
  }
  EXPECT_EQ(transactions, burst);
  EXPECT_EQ(votes, 1);
}

}  // namespace
}  // namespace node
}  // namespace dev
