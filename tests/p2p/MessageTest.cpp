/*
 * Checks the wire form of the peer messages without a network: messages are built from small fixed
 * objects, serialised, then compared with hand-written bytes or read back through the constructors
 * that take a pointer and a length. The builders return fresh objects on every call, so a test may
 * change its block without touching another's. bytesOf turns written output into a string; raw and
 * size hand such a string back to a reading constructor. A refused message shows itself through
 * parsed(), a null payload, fault() or a log line.
 */
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/Block.h"
#include "core/Blockheader.h"
#include "core/Punish.h"
#include "core/Transaction.h"
#include "core/Vote.h"
#include "p2p/BlockMessages.h"
#include "p2p/DiscoveryMessages.h"
#include "p2p/ItemMessages.h"
#include "p2p/Message.h"
#include "p2p/SyncMessages.h"
#include "p2p/receivedMessage.h"
#include "proto/message.pb.h"
#include "tests/support/LogCapture.h"

namespace dev {
namespace p2p {
namespace {

using core::Block;
using core::Blockheader;

// The length comes from the pair's second member, not from a terminator, so zero bytes inside a
// message are kept. The result is a copy and does not depend on the message's buffer.
std::string bytesOf(const SerializedMessage& message) {
  return std::string(reinterpret_cast<const char*>(message.first.get()), message.second);
}

// Points into the string without copying, so the string must outlive the read; pass a named
// string, not a temporary that ends before the message is built.
const unsigned char* raw(const std::string& bytes) {
  return reinterpret_cast<const unsigned char*>(bytes.data());
}

int size(const std::string& bytes) {
  return static_cast<int>(bytes.size());
}

// 8 + 128 + 16 = 152 characters, the same length as from152 in the Ping test, so the sender's
// length prefix takes two bytes.
const std::string sender = "enode://" + std::string(128, 'a') + "@127.0.0.1:30303";

std::shared_ptr<core::Transaction> transaction() {
  return std::make_shared<core::Transaction>(utils::bytes<64>(std::string(128, '7')));
}

// Number and proof have the same length but different letters, so a mix-up of the two fields would
// show when the number is read back.
std::shared_ptr<core::Vote> vote() {
  VoteProto proto;
  proto.set_timestamp(42);
  proto.set_number(std::string(64, 'b'));
  proto.set_proof(std::string(64, 'c'));
  return std::make_shared<core::Vote>(proto);
}

// The four values use different digits to stay distinguishable. The height is set apart from the
// constructor, and a later test expects this 9 after a trip over the wire.
std::shared_ptr<core::Punish> punish() {
  auto item = std::make_shared<core::Punish>(
      utils::bytes<32>(std::string(64, '1')), utils::bytes<64>(std::string(128, '2')),
      utils::bytes<32>(std::string(64, '3')), utils::bytes<64>(std::string(128, '4')));
  item->setHeight(9);
  return item;
}

// Height 12 and index 11 differ on purpose of comparison: the tests expect 12 from getHeight and
// 11 from getIndex, so swapped arguments would fail.
std::shared_ptr<Blockheader> header() {
  auto h = std::make_shared<Blockheader>(12, 11, utils::bytes<64>(std::string(128, '5')));
  h->setExtraData(std::string(64, 'e'));
  return h;
}

// Two transactions, one vote and one punish, so that every list of the block has something to lose
// in serialisation.
std::shared_ptr<Block> block() {
  auto b = std::make_shared<Block>();
  b->setHeader(header());
  b->setTransactions({transaction(), transaction()});
  b->setVotes({vote()});
  b->setPunishes({punish()});
  return b;
}

// 08 01 is field 1 with value 1, and an empty sender adds nothing. With a sender, 12 opens field 2
// and 98 01 is its length: 0x18 + 1 * 128 = 152.
TEST(MessageTest, PingWritesTypeAndFromOnly) {
  EXPECT_EQ(bytesOf(PingMsg("").serialized()), std::string("\x08\x01", 2));
  const std::string from152(152, 'f');
  EXPECT_EQ(bytesOf(PingMsg(from152).serialized()),
            std::string("\x08\x01\x12\x98\x01", 5) + from152);
}

// Kinds outside 1 to 13 are neither written nor read: a received one makes
// the head unreadable (type 0).
TEST(MessageTest, TypeRuleKeepsOnlyThePacketKinds) {
  struct Case {
    int held;
    std::string written;
  };
  const std::vector<Case> cases = {{0, ""},  {1, "\x08\x01"}, {13, "\x08\x0d"},
                                   {14, ""}, {-1, ""},        {1 << 30, ""}};
  // Writing and reading are checked apart. For 14, Message writes nothing, while the bytes built
  // through MessageProto do carry 14 and must come back as type 0 and unparsed.
  for (const Case& c : cases) {
    EXPECT_EQ(bytesOf(Message(c.held, "").serialized()), c.written) << c.held;
    MessageProto received;
    received.set_type(static_cast<MessageType>(c.held));
    const std::string bytes = received.SerializeAsString();
    const Message read(raw(bytes), size(bytes));
    EXPECT_EQ(read.getType(), c.written.empty() ? 0 : c.held) << c.held;
    // A held 0 is the exception: the default value is not written, so the received bytes are
    // empty, and empty bytes still count as a parsed head of type 0.
    EXPECT_EQ(read.parsed(), c.held == 0 || !c.written.empty()) << c.held;
  }
}

// Each class with ttl 5: the TCP head of its bytes shows whether ttl went out.
TEST(MessageTest, OnlySomeKindsWriteTtl) {
  struct Case {
    std::string name;
    std::function<std::unique_ptr<TCPMessage>()> make;
    bool writesTtl;
  };
  const std::vector<Case> cases = {
      {"TCPMessage", [] { return std::make_unique<TCPMessage>(5, sender); }, true},
      {"NewTransaction", [] { return std::make_unique<NewTransactionMsg>(sender, transaction()); },
       true},
      {"NewVote", [] { return std::make_unique<NewVoteMsg>(sender, vote()); }, true},
      {"NewPunish", [] { return std::make_unique<NewPunishMsg>(sender, punish()); }, true},
      {"NewBlock", [] { return std::make_unique<NewBlockMsg>(sender, block()); }, true},
      {"SyncBlock", [] { return std::make_unique<SyncBlockMsg>(sender, block()); }, true},
      {"RequestSync", [] { return std::make_unique<RequestSyncMsg>(sender, header()); }, true},
      {"ResponseSync", [] { return std::make_unique<ResponseSyncMsg>(sender, 0); }, false},
      {"BlockInv", [] { return std::make_unique<BlockInvMsg>(sender, header()); }, false},
      {"GetBlock", [] { return std::make_unique<GetBlockMsg>(sender, header()); }, false},
  };
  for (const Case& c : cases) {
    std::unique_ptr<TCPMessage> message = c.make();
    // The ttl is set on the kinds that do not write it too; for those the head must read back 0,
    // the value of an absent field.
    message->setTtl(5);
    const std::string bytes = bytesOf(message->serialized());
    const TCPMessage head(raw(bytes), size(bytes));
    EXPECT_EQ(head.getTtl(), c.writesTtl ? 5u : 0u) << c.name;
    EXPECT_EQ(head.getFrom(), sender) << c.name;
  }
}

// Bytes with only the head: every kind that carries an object is refused
// and holds none; a node always writes the object.
TEST(MessageTest, AbsentPayloadIsRefused) {
  // Goes through the plain head proto, since the message classes themselves would add the object
  // whose absence is tested.
  auto headOf = [](int type) {
    MessageProto proto;
    proto.set_type(static_cast<MessageType>(type));
    proto.set_from(sender);
    return proto.SerializeAsString();
  };
  const std::string tx = headOf(NewTransactionPacket);
  EXPECT_EQ(NewTransactionMsg(raw(tx), size(tx)).getTransaction(), nullptr);
  EXPECT_STREQ(NewTransactionMsg(raw(tx), size(tx)).fault(), "missing field");
  const std::string vt = headOf(NewVotePacket);
  EXPECT_EQ(NewVoteMsg(raw(vt), size(vt)).getVote(), nullptr);
  const std::string pu = headOf(NewPunishPacket);
  EXPECT_EQ(NewPunishMsg(raw(pu), size(pu)).getPunish(), nullptr);
  const std::string nb = headOf(NewBlockPacket);
  EXPECT_EQ(NewBlockMsg(raw(nb), size(nb)).getBlock(), nullptr);
  const std::string rs = headOf(RequestSyncPacket);
  EXPECT_EQ(RequestSyncMsg(raw(rs), size(rs)).getHeader(), nullptr);
  const std::string bi = headOf(BlockInvPacket);
  EXPECT_FALSE(BlockInvMsg(raw(bi), size(bi)).parsed());
  const std::string gb = headOf(GetBlockPacket);
  EXPECT_FALSE(GetBlockMsg(raw(gb), size(gb)).parsed());
  // The same bytes parse as a plain Message, which shows that the refusals above come from the
  // absent object and not from a damaged head.
  for (const std::string* bytes : {&tx, &vt, &pu, &nb, &rs, &bi, &gb})
    EXPECT_TRUE(Message(raw(*bytes), size(*bytes)).parsed());
  // A ledger index of 0 is not written: that message is whole.
  const std::string response = headOf(ResponseSyncPacket);
  EXPECT_TRUE(ResponseSyncMsg(raw(response), size(response)).parsed());
}

// NewBlockMsg reads both kinds, and the type it reports is the one on the wire, so a receiver can
// still tell a SyncBlock from a NewBlock.
TEST(MessageTest, SyncBlockTravelsInTheNewBlockLayout) {
  const std::string bytes = bytesOf(SyncBlockMsg(sender, block()).serialized());
  const NewBlockMsg read(raw(bytes), size(bytes));
  EXPECT_EQ(read.getType(), SyncBlockPacket);
  EXPECT_EQ(read.getBlock()->getTransactions().size(), 2u);
  EXPECT_EQ(read.getBlock()->getIndex(), 11u);

  // The unused layout puts the block into field 3, where NewBlock has its
  // ttl: refused.
  SyncBlockMessageProto unused;
  unused.set_type(SyncBlockPacket);
  // The proto takes ownership of the released block and frees it; keeping the unique_ptr's hold as
  // well would free it twice.
  unused.set_allocated_block(block()->toProto(true).release());
  const std::string other = unused.SerializeAsString();
  const NewBlockMsg misread(raw(other), size(other));
  EXPECT_FALSE(misread.parsed());
  EXPECT_EQ(misread.getBlock(), nullptr);
}

TEST(MessageTest, ABlockSentFromItsStoredRecordIsTheNewBlockOfThatBlock) {
  // The record as the ledger stores it; a large block too, whose record's
  // length takes three bytes, and a set ttl.
  auto large = block();
  // The 2000 entries are copies of one pointer to a single transaction, which is enough because it
  // is only read here.
  large->setTransactions(core::Block::Transactions(2000, transaction()));
  auto empty = std::make_shared<Block>();
  empty->setHeader(header());
  for (const std::shared_ptr<Block>& b : {block(), large, empty}) {
    // A ttl of 0 is left out of the bytes, while 300 needs two varint bytes. StoredBlockMsg must
    // match byte for byte in both cases, field order included.
    for (uint32_t ttl : {0u, 300u}) {
      NewBlockMsg decoded(sender, b);
      decoded.setTtl(ttl);
      StoredBlockMsg stored(sender, b->toProtoString(true));
      stored.setTtl(ttl);
      EXPECT_EQ(bytesOf(stored.serialized()), bytesOf(decoded.serialized()))
          << b->getTransactions().size() << " transactions, ttl " << ttl;
    }
  }
}

TEST(MessageTest, NeighborsAndResponseSyncOmitEmptyFields) {
  EXPECT_EQ(bytesOf(NeighborsMsg("x", {}).serialized()), std::string("\x08\x04\x12\x01x", 5));
  EXPECT_EQ(bytesOf(ResponseSyncMsg("", 0).serialized()), std::string("\x08\x0a", 2));
  EXPECT_EQ(bytesOf(ResponseSyncMsg("", 300).serialized()), std::string("\x08\x0a\x18\xac\x02", 5));
}

// The bytes read as class T, then written again.
template <class T>
SerializedMessage rereadAs(const std::string& bytes) {
  // The string has to stay alive during this call only for the read; the returned buffer is shared
  // and survives the local message.
  const T read(raw(bytes), size(bytes));
  EXPECT_TRUE(read.parsed());
  return read.serialized();
}

// Every kind: serialising twice gives the same bytes, and reading them back
// gives the kind, the sender and the payload that went in.
TEST(MessageTest, EveryKindReadsBackWhatItWrote) {
  struct Case {
    std::string name;
    std::function<SerializedMessage()> write;
    // Reads the bytes as the kind's class and serialises it again.
    std::function<SerializedMessage(const std::string&)> reread;
    int type;
  };
  // A new request starts with the flag true, so false checks that a reader takes the wire's value
  // and does not keep the default. Both messages are captured by reference below and must be
  // declared before the cases that use them.
  RequestSyncMsg request(sender, header());
  request.setPreRequest(false);
  NewVoteMsg voteMsg(sender, vote());
  voteMsg.setTtl(1);
  const std::vector<Case> cases = {
      {"Ping", [] { return PingMsg(sender).serialized(); }, rereadAs<PingMsg>, 1},
      {"Pong", [] { return PongMsg(sender).serialized(); }, rereadAs<PongMsg>, 2},
      {"Findnode", [] { return FindnodeMsg(sender).serialized(); }, rereadAs<FindnodeMsg>, 3},
      {"Neighbors",
       [] {
         return NeighborsMsg(sender, {sender, "b"}).serialized();
       },
       rereadAs<NeighborsMsg>, 4},
      {"NewTransaction", [] { return NewTransactionMsg(sender, transaction()).serialized(); },
       rereadAs<NewTransactionMsg>, 5},
      {"NewVote", [&] { return voteMsg.serialized(); }, rereadAs<NewVoteMsg>, 6},
      {"NewBlock", [] { return NewBlockMsg(sender, block()).serialized(); }, rereadAs<NewBlockMsg>,
       7},
      {"NewPunish", [] { return NewPunishMsg(sender, punish()).serialized(); },
       rereadAs<NewPunishMsg>, 8},
      {"RequestSync", [&] { return request.serialized(); }, rereadAs<RequestSyncMsg>, 9},
      {"ResponseSync", [] { return ResponseSyncMsg(sender, 77).serialized(); },
       rereadAs<ResponseSyncMsg>, 10},
      {"SyncBlock", [] { return SyncBlockMsg(sender, block()).serialized(); },
       rereadAs<SyncBlockMsg>, 11},
      {"BlockInv", [] { return BlockInvMsg(sender, header()).serialized(); }, rereadAs<BlockInvMsg>,
       12},
      {"GetBlock", [] { return GetBlockMsg(sender, header()).serialized(); }, rereadAs<GetBlockMsg>,
       13},
  };
  for (const Case& c : cases) {
    const std::string bytes = bytesOf(c.write());
    // NewVote and RequestSync serialise one object again here; the other kinds build a new message
    // per call, so equal input must give equal bytes.
    EXPECT_EQ(bytesOf(c.write()), bytes) << c.name;
    const Message head(raw(bytes), size(bytes));
    EXPECT_EQ(head.getType(), c.type) << c.name;
    EXPECT_EQ(head.getFrom(), sender) << c.name;
    // A payload field lost in reading would be missing from the rewritten bytes, so this
    // comparison covers the payload without naming its members.
    EXPECT_EQ(bytesOf(c.reread(bytes)), bytes) << c.name;
  }
}

TEST(MessageTest, PayloadMembersSurviveTheWire) {
  const std::string nb = bytesOf(NewBlockMsg(sender, block()).serialized());
  // The message is a temporary; the shared pointer keeps the block alive after it is gone.
  const std::shared_ptr<Block> read = NewBlockMsg(raw(nb), size(nb)).getBlock();
  EXPECT_EQ(read->getHeight(), 12u);
  EXPECT_EQ(read->getHeader()->getExtraData(), std::string(64, 'e'));
  // Asserted, not just expected, because the next line indexes the list.
  ASSERT_EQ(read->getVotes().size(), 1u);
  EXPECT_EQ(read->getVotes()[0]->getNumber(), std::string(64, 'b'));
  ASSERT_EQ(read->getPunishes().size(), 1u);
  EXPECT_EQ(read->getPunishes()[0]->getHeight(), 9u);
  EXPECT_EQ(read->getTransactions()[1]->getData(), transaction()->getData());

  const std::string nm = bytesOf(NeighborsMsg(sender, {"one", "two"}).serialized());
  EXPECT_EQ(NeighborsMsg(raw(nm), size(nm)).getNeighbors(),
            (std::vector<std::string>{"one", "two"}));
  // 2^40 does not fit in 32 bits, so a narrowing anywhere on the way would change it.
  const std::string rs = bytesOf(ResponseSyncMsg(sender, 1ull << 40).serialized());
  EXPECT_EQ(ResponseSyncMsg(raw(rs), size(rs)).getLedgerIndex(), 1ull << 40);
  RequestSyncMsg request(sender, header());
  EXPECT_TRUE(request.getPreRequest());
  const std::string rq = bytesOf(request.serialized());
  EXPECT_TRUE(RequestSyncMsg(raw(rq), size(rq)).getPreRequest());
}

TEST(MessageTest, UnparsableBytesAreMarkedAndDroppedWithALogLine) {
  const std::string good = bytesOf(NewTransactionMsg(sender, transaction()).serialized());
  // Type and sender come first in the bytes, so cutting three from the end damages the payload and
  // leaves both readable for the log line.
  const std::string truncated = good.substr(0, good.size() - 3);
  const NewTransactionMsg cut(raw(truncated), size(truncated));
  EXPECT_FALSE(cut.parsed());
  // Capturing starts after the message was read, so the one line counted below is the one
  // keepParsed writes.
  dev::test::LogCapture log;
  EXPECT_FALSE(keepParsed(cut));
  const std::vector<std::string> lines = log.take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Dropped unreadable message, type: 5, from: " + sender + ", truncated");

  // Field 4 holding bytes that are no transaction: the head parses, the kind does not.
  const std::string junk = std::string("\x08\x05\x22\x02\xff\xff", 6);
  // 22 opens field 4 with length 2, and ff ff is a varint that never ends. The plain head accepts
  // the field unread; only the transaction class looks inside it.
  EXPECT_TRUE(TCPMessage(raw(junk), size(junk)).parsed());
  EXPECT_FALSE(NewTransactionMsg(raw(junk), size(junk)).parsed());
  EXPECT_FALSE(Message(raw(junk), -1).parsed());
  EXPECT_TRUE(keepParsed(NewTransactionMsg(raw(good), size(good))));
}

// The terminator takes two bytes: 3 gives 1, and 0xA00000 gives 0x9FFFFE. Bodies of 0 and 1 cannot
// hold it and yield -1, since an unsigned 1 - 2 would wrap to a huge length; a body of 2 is a
// valid empty payload.
TEST(MessageTest, FramePayloadIsTheBodyWithoutItsTerminator) {
  struct Case {
    unsigned long body;
    int payload;
  };
  for (const Case& c : std::vector<Case>{{0, -1}, {1, -1}, {2, 0}, {3, 1}, {0xA00000, 0x9FFFFE}})
    EXPECT_EQ(framePayloadLength(c.body), c.payload) << c.body;
}

}  // namespace
}  // namespace p2p
}  // namespace dev
