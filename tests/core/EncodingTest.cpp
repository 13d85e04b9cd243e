// The protobuf forms of the chain objects: exact bytes and hashes against
// independently computed vectors (golden.py), the one-buffer encoder against
// the generated serialisation, and protobuf round trips of every kind.
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/Block.h"
#include "core/Blockheader.h"
#include "core/Punish.h"
#include "core/Transaction.h"
#include "core/Vote.h"
#include "tests/core/fixtures.h"
#include "tests/core/goldenVectors.h"

namespace {

using dev::core::Block;
using dev::core::BlockbodyMeta;
using dev::core::Blockheader;
using dev::core::Punish;
using dev::core::Transaction;
using dev::core::Vote;
using dev::utils::bytes;
using fixture::hexOf;
using fixture::unhex;

// Encodes the chain objects, reads them back and compares the results as bytes, hashes and seals.
// Each kind has two ways out, toProtoString and the message from toProto serialised by protobuf,
// and the tests hold both to the same bytes; the bool argument picks the sealed form or the
// unsealed one. The GoldenTest cases take their objects from a fixture chain and compare them with
// fixed vectors. The later cases build their own objects for shapes the vectors lack, such as zero
// values, empty lists, long texts and unusual spelling.
class GoldenTest : public ::testing::Test {
 protected:
  // GoogleTest constructs a new fixture object for every TEST_F, so a change one test makes to its
  // chain can't reach another.
  fixture::GoldenChain chain;
};

TEST_F(GoldenTest, SealedItemsHaveTheIndependentBytesAndHashes) {
  struct Row {
    const char* name;
    // Not owned: it points into the fixture's chain, which outlives the test body and so the rows.
    const BlockbodyMeta* item;
    std::string generatedSealed;  // the generated classes' serialisation
    const char* unsealed;
    const char* hash;
    const char* sealed;
  };
  const std::vector<Row> rows = {
      {"transaction", chain.tx1.get(), chain.tx1->toProto(true)->SerializeAsString(),
       golden::kTx1Unsealed, golden::kTx1Hash, golden::kTx1Sealed},
      {"transaction at time 0", chain.tx0.get(), chain.tx0->toProto(true)->SerializeAsString(),
       golden::kTx0Unsealed, golden::kTx0Hash, golden::kTx0Sealed},
      {"vote", chain.vote1.get(), chain.vote1->toProto(true)->SerializeAsString(),
       golden::kVote1Unsealed, golden::kVote1Hash, golden::kVote1Sealed},
      {"punishment", chain.punish1.get(), chain.punish1->toProto(true)->SerializeAsString(),
       golden::kPunish1Unsealed, golden::kPunish1Hash, golden::kPunish1Sealed},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(hexOf(row.item->toProtoString(false)), row.unsealed);
    // The hash is computed afresh here and read from the stored field on the next line, so a stale
    // stored hash would show up. key1 is passed for every row, although vote1 carries the second
    // public key: the expected hash doesn't depend on whose key does the hashing.
    EXPECT_EQ(row.item->calculateHash(chain.key1.get()).toString(false), row.hash);
    EXPECT_EQ(row.item->getHash().toString(false), row.hash);
    EXPECT_EQ(hexOf(row.item->toProtoString(true)), row.sealed);
    EXPECT_EQ(hexOf(row.generatedSealed), row.sealed);
    // Verification must go by the public key inside the item, not by the key passed in. The vote
    // row shows this, since its own key is kPub2.
    EXPECT_TRUE(row.item->verifySeal(chain.key1.get()));
  }
  EXPECT_EQ(chain.tx1->getPublicKey().toString(false), golden::kPub1);
  EXPECT_EQ(chain.tx1->getSignature().toString(false), golden::kTx1Signature);
  EXPECT_EQ(chain.vote1->getPublicKey().toString(false), golden::kPub2);
}

TEST_F(GoldenTest, ATimestampOfZeroLeavesFieldOneOut) {
  const std::string unsealed = chain.tx0->toProtoString(false);
  // Must be an ASSERT, because the next line reads the first byte and an empty string has none.
  ASSERT_FALSE(unsealed.empty());
  // A protobuf tag is the field number shifted left by three, plus the wire type: field 2,
  // length-delimited, gives 2 * 8 + 2 = 18 = 0x12. A written timestamp would put the tag of field
  // 1 ahead of it.
  EXPECT_EQ(static_cast<unsigned char>(unsealed[0]), 0x12);  // field 2 comes first
}

TEST_F(GoldenTest, SealedBlockHasTheIndependentBytesAndHash) {
  const Block& block = *chain.block;
  EXPECT_EQ(block.getHeader()->getHash().toString(false), golden::kBlockHash);
  EXPECT_EQ(block.getSignature().toString(false), golden::kBlockSignature);
  EXPECT_EQ(hexOf(block.toProtoString(false)), golden::kBlockUnsealed);
  EXPECT_EQ(hexOf(block.toProtoString(true)), golden::kBlockSealed);
  // Both encoders are checked against the fixed vector rather than against each other, so an error
  // they share can't pass.
  EXPECT_EQ(hexOf(block.toProto(false)->SerializeAsString()), golden::kBlockUnsealed);
  EXPECT_EQ(hexOf(block.toProto(true)->SerializeAsString()), golden::kBlockSealed);
  EXPECT_TRUE(block.verifySeal(chain.key2.get()));
}

TEST_F(GoldenTest, StoredBlockBytesRoundTrip) {
  const std::string stored = unhex(golden::kBlockSealed);
  const Block read(stored);
  // Stops the test before the item lists of a badly read block are used; the size ASSERTs below
  // likewise guard the indexing.
  ASSERT_TRUE(read.wellFormed());
  EXPECT_EQ(read.toProtoString(true), stored);
  EXPECT_EQ(read.getHeight(), 12u);
  EXPECT_EQ(read.getIndex(), 9u);
  EXPECT_EQ(read.getHeader()->getExtraData(), fixture::GoldenChain::repeat("deadbeef", 8));
  ASSERT_EQ(read.getTransactions().size(), 2u);
  // The stored order must survive reading: tx1 stays ahead of tx0, although tx0 has the timestamp
  // zero.
  EXPECT_EQ(read.getTransactions()[0]->getHash(), chain.tx1->getHash());
  EXPECT_EQ(read.getTransactions()[1]->getHash(), chain.tx0->getHash());
  ASSERT_EQ(read.getVotes().size(), 1u);
  EXPECT_EQ(read.getVotes()[0]->getNumber(), chain.vote1->getNumber());
  ASSERT_EQ(read.getPunishes().size(), 1u);
  EXPECT_EQ(read.getPunishes()[0]->getEvidence(), chain.punish1->getEvidence());
  EXPECT_TRUE(read.verifySeal(chain.key1.get()));
}

// Items parsed from their sealed bytes re-encode to the same bytes and keep
// every field.
TEST_F(GoldenTest, SealedItemBytesRoundTripForEveryKind) {
  TransactionProto txProto;
  ASSERT_TRUE(txProto.ParseFromString(unhex(golden::kTx1Sealed)));
  const Transaction tx(txProto);
  EXPECT_TRUE(tx.wellFormed());
  EXPECT_EQ(hexOf(tx.toProtoString(true)), golden::kTx1Sealed);
  EXPECT_EQ(tx.getData(), chain.tx1->getData());
  EXPECT_EQ(tx.getTimestamp(), chain.tx1->getTimestamp());

  VoteProto voteProto;
  ASSERT_TRUE(voteProto.ParseFromString(unhex(golden::kVote1Sealed)));
  const Vote vote(voteProto);
  EXPECT_EQ(hexOf(vote.toProtoString(true)), golden::kVote1Sealed);
  EXPECT_EQ(vote.getProof(), chain.vote1->getProof());

  PunishProto punishProto;
  ASSERT_TRUE(punishProto.ParseFromString(unhex(golden::kPunish1Sealed)));
  const Punish punish(punishProto);
  EXPECT_EQ(hexOf(punish.toProtoString(true)), golden::kPunish1Sealed);
  EXPECT_EQ(punish.getHeight(), 7u);
  EXPECT_EQ(punish.getSuspectPublicKey(), chain.key2->getPublicKey());

  // The casts give the braced list a single element type; with three different pointer types the
  // loop wouldn't compile. key2 is passed here, while the first golden test verifies the same
  // kinds with key1.
  for (const BlockbodyMeta* item :
       {static_cast<const BlockbodyMeta*>(&tx), static_cast<const BlockbodyMeta*>(&vote),
        static_cast<const BlockbodyMeta*>(&punish)})
    EXPECT_TRUE(item->verifySeal(chain.key2.get()));
}

TEST(PunishEncoding, FieldSevenIsIgnoredWhenReadAndNeverWritten) {
  fixture::GoldenChain chain;
  auto proto = chain.punish1->toProto(true);
  // Added after sealing, so the hash and signature don't cover it. The seal below can only hold if
  // reading drops the field before the hash is taken again.
  proto->set_proof("carried by some sender");
  const Punish withProof(*proto);
  EXPECT_EQ(withProof.toProtoString(true), chain.punish1->toProtoString(true));
  EXPECT_TRUE(withProof.toProto(true)->proof().empty());
  EXPECT_TRUE(withProof.verifySeal(chain.key1.get()));
}

TEST(BlockEncoding, ABlockWithoutItemsEncodesOnlyItsHeader) {
  Block block;
  auto header = std::make_shared<Blockheader>(3, 2, bytes<64>());
  block.setHeader(header);
  // Empty repeated fields add no bytes in protobuf, so a message with just the header set is the
  // full expected encoding.
  BlockProto headerOnly;
  headerOnly.mutable_header()->CopyFrom(*header->toProto(true));
  EXPECT_EQ(hexOf(block.toProtoString(true)), hexOf(headerOnly.SerializeAsString()));
}

TEST(BlockEncoding, AMessageWithoutHeaderGivesAnEmptyHeader) {
  // The braces matter: with parentheses, Block block(BlockProto()) would declare a function
  // instead of an object.
  const Block block{BlockProto()};
  ASSERT_NE(block.getHeader(), nullptr);
  EXPECT_EQ(block.getHeight(), 0u);
  EXPECT_EQ(block.getIndex(), 0u);
  EXPECT_EQ(block.getHeader()->getTimestamp(), 0u);
  EXPECT_EQ(block.getHeader()->getExtraData(), "");
  // Its fixed-width fields are absent, so it can never pass as a block.
  EXPECT_FALSE(block.wellFormed());
}

// The one-buffer encoder must give exactly the generated serialisation,
// also where the wire format changes shape: zero fields, long lengths and
// values that need the widest varints.
TEST(EncoderMatchesGeneratedClasses, ForEdgeShapesOfEveryKind) {
  const uint64_t maxU64 = std::numeric_limits<uint64_t>::max();
  std::string highBytes;
  // Cycles through 0x80 to 0xff, starting over at i = 128. As char may be signed, these bytes can
  // be negative. The length 300 exceeds 127, so its prefix takes two varint bytes, ac 02.
  for (int i = 0; i < 300; ++i) highBytes.push_back(static_cast<char>(0x80 + i % 128));
  struct Row {
    const char* name;
    std::function<std::string(bool)> encoder;
    std::function<std::string(bool)> generated;
  };
  std::vector<Row> rows;
  auto addItem = [&rows](const char* name, std::shared_ptr<BlockbodyMeta> item,
                         std::function<std::string(bool)> generated) {
    // The lambda holds the shared_ptr by value, which keeps the item alive until the rows run,
    // after the loop that built it has ended.
    rows.push_back({name, [item](bool seal) { return item->toProtoString(seal); }, generated});
  };
  // A varint carries seven bits a byte: 0 is left out, 127 takes one byte (7f), 128 takes two (80
  // 01) and the maximum takes ten.
  for (uint64_t ts : {uint64_t{0}, uint64_t{127}, uint64_t{128}, maxU64}) {
    auto tx = fixture::transaction(ts, fixture::filled64(0xff));
    addItem("transaction", tx, [tx](bool seal) { return tx->toProto(seal)->SerializeAsString(); });
  }
  for (const std::string& text :
       {std::string(), std::string("9"), std::string(200, 'f'), highBytes}) {
    // The appended "0" keeps the third argument from being empty when the second is, so an absent
    // field sits beside a present one.
    auto vote = fixture::vote(maxU64, text, text + "0");
    addItem("vote", vote, [vote](bool seal) { return vote->toProto(seal)->SerializeAsString(); });
  }
  for (int entries : {0, 1, 3}) {
    PunishProto proto;
    proto.set_publickey(bytes<64>().toRaw());
    proto.set_hash(bytes<32>().toRaw());
    proto.set_signature(bytes<64>().toRaw());
    proto.set_suspectpublickey(bytes<64>().toRaw());
    proto.set_height(entries == 3 ? maxU64 : 0);
    for (int i = 0; i < entries; ++i) {
      auto* entry = proto.add_evidence();
      // All entries share one key and differ only in their value, so a list that merged equal keys
      // would lose entries here.
      entry->set_key(bytes<32>().toRaw());
      entry->set_value(fixture::filled64(static_cast<unsigned char>(i)).toRaw());
    }
    auto punish = std::make_shared<Punish>(proto);
    addItem("punishment", punish,
            [punish](bool seal) { return punish->toProto(seal)->SerializeAsString(); });
  }
  for (const std::string& extra : {std::string(), highBytes}) {
    auto block = std::make_shared<Block>();
    auto header = std::make_shared<Blockheader>(maxU64, 0, bytes<64>());
    header->setExtraData(extra);
    header->setTimestamp(0);
    block->setHeader(header);
    // The empty text goes with a block that has no items, the long one with a transaction and a
    // vote, covering both absent and filled lists.
    if (!extra.empty()) {
      block->setTransactions({fixture::transaction(1, bytes<64>())});
      block->setVotes({fixture::vote(2, highBytes, "")});
    }
    rows.push_back({"block", [block](bool seal) { return block->toProtoString(seal); },
                    [block](bool seal) { return block->toProto(seal)->SerializeAsString(); }});
  }
  for (const Row& row : rows) {
    for (bool seal : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (seal ? " sealed" : " unsealed"));
      EXPECT_EQ(hexOf(row.encoder(seal)), hexOf(row.generated(seal)));
    }
  }
}

// The text is kept exactly as encoded: a stored vote reads back as it was
// hashed, however it was written.
TEST(VoteEncoding, TextFromProtobufIsKeptAsEncoded) {
  // Mixed case and a doubled prefix would both change under any tidying, such as lower-casing or
  // stripping 0x.
  const auto vote = fixture::vote(5, "0XABcd", "0x0xEF");
  EXPECT_EQ(vote->getNumber(), "0XABcd");
  EXPECT_EQ(vote->getProof(), "0x0xEF");
  const std::string bytes = vote->toProtoString(true);
  VoteProto again;
  ASSERT_TRUE(again.ParseFromString(bytes));
  EXPECT_EQ(Vote(again).toProtoString(true), bytes);
}

TEST(VoteEncoding, ATextReadAsSentKeepsTheSenderSeal) {
  auto key = fixture::keyFrom(fixture::kPrivate1);
  // The sender hashed its text as it sent it, upper case included.
  VoteProto proto;
  proto.set_timestamp(9);
  proto.set_publickey(key->getPublicKey().toRaw());
  proto.set_number("ABCD");
  proto.set_proof("ef");
  // Order matters: the digest covers the timestamp, public key and both texts, so it must be taken
  // after these are set and before the hash and signature are. Lower-casing "ABCD" on reading
  // would change the hashed bytes and break the seal.
  const auto digest = key->hash(proto.SerializeAsString());
  proto.set_hash(digest.toRaw());
  proto.set_signature(key->sign(digest).toRaw());
  const Vote vote(proto);
  EXPECT_TRUE(vote.wellFormed());
  EXPECT_EQ(vote.getNumber(), "ABCD");
  EXPECT_TRUE(vote.verifySeal(key.get()));
}

}  // namespace
