// Sealing and seal checks of items and blocks: fresh votes, and a table of
// the ways a seal must fail (wrong hash, wrong key, tampered content or item,
// wrong-width fields, unreadable stored bytes).
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/Block.h"
#include "core/Punish.h"
#include "core/Transaction.h"
#include "core/Vote.h"
#include "tests/core/fixtures.h"
#include "tests/core/goldenVectors.h"
#include "tests/support/CountingKey.h"

namespace {

using dev::core::Block;
using dev::core::BlockbodyMeta;
using dev::core::Punish;
using dev::core::Transaction;
using dev::core::Vote;
using dev::utils::bytes;
using fixture::unhex;

// A real key that counts the signature checks made through it, to show
// where a seal check stops.
struct CountingKey : dev::test::CountingKey {
  explicit CountingKey(const char* privateHex)
      : dev::test::CountingKey(fixture::keyFrom(privateHex)) {}
};

// Each of the four votes gives two texts, and the set drops repeats, so a final size of 8 shows
// that no text came up twice, neither within one vote nor between votes.
TEST(FreshVote, HasTwoSeparateRandomTextsAndASealThatAnyKeyVerifies) {
  auto key = fixture::keyFrom(fixture::kPrivate1);
  auto other = fixture::keyFrom(fixture::kPrivate2);
  std::set<std::string> texts;
  for (int i = 0; i < 4; ++i) {
    const Vote vote(key.get(), "ignored");
    for (const std::string* text : {&vote.getNumber(), &vote.getProof()}) {
      EXPECT_EQ(text->size(), 64u);
      EXPECT_EQ(text->find_first_not_of("0123456789abcdef"), std::string::npos);
      texts.insert(*text);
    }
    EXPECT_EQ(vote.getPublicKey(), key->getPublicKey());
    // The check gets a key object holding a different private key, so it has to work from the
    // public key stored in the vote and not from the object's own.
    EXPECT_TRUE(vote.verifySeal(other.get()));
  }
  EXPECT_EQ(texts.size(), 8u);  // every draw differs
}

TEST(ItemSeal, SetsTheKeyAndKeepsTheTimestamp) {
  auto key = fixture::keyFrom(fixture::kPrivate2);
  // The fixture leaves the public key, hash and signature all zero, so whatever the expectations
  // below find in them was written by seal().
  auto tx = fixture::transaction(1234, fixture::filled64(7));
  tx->seal(key.get());
  EXPECT_EQ(tx->getTimestamp(), 1234u);
  EXPECT_EQ(tx->getPublicKey(), key->getPublicKey());
  // Computing the hash again after sealing gives the stored value, so the hash does not hinge on
  // the signature that seal() adds.
  EXPECT_EQ(tx->getHash(), tx->calculateHash(key.get()));
  EXPECT_TRUE(tx->verifySeal(key.get()));
}

// Rebuilds the golden transaction from its sealed message after `change`.
std::shared_ptr<Transaction> changedTransaction(
    const std::function<void(TransactionProto&)>& change) {
  // The change is made on the message, not through the item's setters, so the stored hash and
  // signature stay as they were unless `change` touches them. That is how a row gets content and
  // seal that disagree.
  TransactionProto proto;
  proto.ParseFromString(unhex(golden::kTx1Sealed));
  change(proto);
  return std::make_shared<Transaction>(proto);
}

TEST(ItemSeal, FailuresOfEveryKindAreRefused) {
  auto key1 = fixture::keyFrom(fixture::kPrivate1);
  auto key2 = fixture::keyFrom(fixture::kPrivate2);
  struct Row {
    const char* name;
    std::shared_ptr<BlockbodyMeta> item;
    // Expected result of the width check alone. A row can be well formed and still fail its seal,
    // but a row with false here must cost no signature check.
    bool wellFormed;
    int verificationsMade;  // 0: refused before any signature check
  };
  // Flipping one bit keeps the field's length, so the width check still passes and the failure
  // must come from the content. The field must not be empty, because byte 0 is accessed directly.
  const auto flipFirst = [](std::string* field) {
    (*field)[0] = static_cast<char>((*field)[0] ^ 1);
  };
  std::vector<Row> rows;
  // The recomputed hash is compared with the stored one before the signature is looked at, so this
  // row and the next end with 0 verifications.
  rows.push_back({"hash changed after sealing",
                  changedTransaction([&](TransactionProto& p) { flipFirst(p.mutable_hash()); }),
                  true, 0});
  rows.push_back({"data changed after sealing",
                  changedTransaction([&](TransactionProto& p) { flipFirst(p.mutable_data()); }),
                  true, 0});
  // The hash does not cover the signature, so it still matches here; the check goes on to the
  // signature and fails there, which makes the count 1.
  rows.push_back({"signature changed", changedTransaction([&](TransactionProto& p) {
                    flipFirst(p.mutable_signature());
                  }),
                  true, 1});
  // Right hash for the claimed key, signed by another key.
  rows.push_back({"signed by another key", changedTransaction([&](TransactionProto& p) {
                    // The public key in the message remains the first key's, while the signature
                    // over the same hash comes from the second key.
                    p.set_signature(key2->sign(bytes<32>(golden::kTx1Hash)).toRaw());
                  }),
                  true, 1});
  rows.push_back({"public key one byte short", changedTransaction([](TransactionProto& p) {
                    p.mutable_publickey()->pop_back();
                  }),
                  false, 0});
  rows.push_back({"hash one byte long", changedTransaction([](TransactionProto& p) {
                    p.mutable_hash()->push_back('\0');
                  }),
                  false, 0});
  // A cleared field reads as an empty string, so it counts as a wrong width just like one byte too
  // few or too many.
  rows.push_back({"signature absent",
                  changedTransaction([](TransactionProto& p) { p.clear_signature(); }), false, 0});
  rows.push_back({"data 63 bytes",
                  changedTransaction([](TransactionProto& p) { p.mutable_data()->pop_back(); }),
                  false, 0});
  {
    VoteProto proto;
    proto.ParseFromString(unhex(golden::kVote1Sealed));
    proto.mutable_signature()->append(1, '\x01');
    rows.push_back({"vote signature 65 bytes", std::make_shared<Vote>(proto), false, 0});
  }
  {
    PunishProto proto;
    proto.ParseFromString(unhex(golden::kPunish1Sealed));
    // Index 1 is the second evidence entry, so the width check has to go through the list and not
    // stop at its first entry.
    proto.mutable_evidence(1)->mutable_key()->push_back('\0');
    rows.push_back({"evidence hash 33 bytes", std::make_shared<Punish>(proto), false, 0});
    // ParseFromString clears the message first, so the lengthened evidence hash of the row above
    // does not carry over into this one.
    proto.ParseFromString(unhex(golden::kPunish1Sealed));
    proto.mutable_suspectpublickey()->resize(32);
    rows.push_back({"suspect key 32 bytes", std::make_shared<Punish>(proto), false, 0});
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The counter is made anew for each row; a shared one would add up the checks of earlier rows.
    CountingKey key(fixture::kPrivate1);
    EXPECT_EQ(row.item->wellFormed(), row.wellFormed);
    EXPECT_FALSE(row.item->verifySeal(&key));
    EXPECT_EQ(key.verifications, row.verificationsMade);
  }
}

TEST(ItemSeal, AWrongWidthFieldIsLeftZeroNotPartlyCopied) {
  // Growing the data to 100 bytes keeps the original 64 at the front, so a reader that copied as
  // much as fits would leave data that is not zero.
  const auto tx =
      changedTransaction([](TransactionProto& p) { p.mutable_data()->resize(100, 'x'); });
  EXPECT_FALSE(tx->wellFormed());
  EXPECT_TRUE(tx->getData().isZero());
  // The other fields are still read: one wrong width leaves only its own field zero.
  EXPECT_EQ(tx->getPublicKey().toString(false), golden::kPub1);
}

class BlockSeal : public ::testing::Test {
 protected:
  // The golden block's stored bytes read back, changed by `change`.
  static Block changed(const std::function<void(BlockProto&)>& change) {
    BlockProto proto;
    proto.ParseFromString(unhex(golden::kBlockSealed));
    change(proto);
    return Block(proto);
  }
  // The same, with the block hash and signature renewed by the proposer.
  static Block changedAndResealed(const std::function<void(BlockProto&)>& change) {
    // Only the block is sealed again. The items inside keep their old hashes and signatures, so a
    // changed item gets past the block hash and is caught by its own seal check.
    Block block = changed(change);
    auto key = fixture::keyFrom(fixture::kPrivate1);
    block.seal(key.get());
    return block;
  }
};

TEST_F(BlockSeal, FailuresAreRefusedAtTheFirstBrokenStep) {
  struct Row {
    const char* name;
    Block block;
    bool wellFormed;
    // The counts follow the order of the checks: header, votes, punishments, transactions. With
    // one vote, one punishment and two transactions, a tampered vote is reached after 1 signature
    // check (header), a tampered punishment after 2, and a tampered second transaction after 4
    // (header, vote, punishment, first transaction). The tampered item adds none, since its hash
    // fails first.
    int verificationsMade;
  };
  auto key2 = fixture::keyFrom(fixture::kPrivate2);
  // The length stays the same, so these rows remain well formed; 0x62 at index 5 would become
  // 0x22, for example.
  const auto flip = [](std::string* field) { (*field)[5] = static_cast<char>((*field)[5] ^ 0x40); };
  std::vector<Row> rows = {
      {"header hash changed",
       changed([&](BlockProto& p) { flip(p.mutable_header()->mutable_hash()); }), true, 0},
      {"header height changed", changed([](BlockProto& p) { p.mutable_header()->set_height(13); }),
       true, 0},
      // The block hash covers every item whole: a vote's signature included.
      {"vote signature changed inside",
       changed([&](BlockProto& p) { flip(p.mutable_votes(0)->mutable_signature()); }), true, 0},
      {"transaction dropped",
       changed([](BlockProto& p) { p.mutable_transactions()->RemoveLast(); }), true, 0},
      {"items reordered",
       changed([](BlockProto& p) { p.mutable_transactions()->SwapElements(0, 1); }), true, 0},
      // Right hash, but the proposer key is not the signer's.
      {"signed by another key", changed([&](BlockProto& p) {
         p.mutable_header()->set_signature(key2->sign(bytes<32>(golden::kBlockHash)).toRaw());
       }),
       true, 1},
      // A block hash renewed over a tampered item: the item's own hash fails,
      // after the header and the items checked before it.
      {"tampered vote, block resealed",
       changedAndResealed([&](BlockProto& p) { flip(p.mutable_votes(0)->mutable_number()); }), true,
       1},
      {"tampered punishment, block resealed",
       changedAndResealed([](BlockProto& p) { p.mutable_punishes(0)->set_height(8); }), true, 2},
      {"tampered transaction, block resealed",
       changedAndResealed([&](BlockProto& p) { flip(p.mutable_transactions(1)->mutable_data()); }),
       true, 4},
      {"parent hash 31 bytes",
       changed([](BlockProto& p) { p.mutable_header()->mutable_parenthash()->pop_back(); }), false,
       0},
      {"proposer key 65 bytes", changed([](BlockProto& p) {
         p.mutable_header()->mutable_proposerpubkey()->push_back('\0');
       }),
       false, 0},
      {"item with a short field",
       changed([](BlockProto& p) { p.mutable_transactions(0)->mutable_hash()->pop_back(); }), false,
       0},
      {"bytes that do not parse", Block(std::string("\x0a\xff\xff\x01garbage", 11)), false, 0},
  };
  // The bytes of the last row announce a field of 32767 bytes (ff ff 01 as a varint) with only
  // seven following, so parsing fails while the constructor still returns a block that can be
  // asked.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CountingKey key(fixture::kPrivate2);
    EXPECT_EQ(row.block.wellFormed(), row.wellFormed);
    EXPECT_FALSE(row.block.verifySeal(&key));
    EXPECT_EQ(key.verifications, row.verificationsMade);
  }
}

TEST_F(BlockSeal, AnUntouchedStoredBlockVerifiesWithAnyKeyObject) {
  // An empty change keeps the stored bytes as they are. The total of 5 checks below is the full
  // run against which the early stops in the failure table can be read.
  const Block block = changed([](BlockProto&) {});
  CountingKey key(fixture::kPrivate2);
  EXPECT_TRUE(block.verifySeal(&key));
  EXPECT_EQ(key.verifications, 1 + 1 + 1 + 2);  // header, vote, punishment, transactions
}

TEST_F(BlockSeal, ItemListChecksPassWhenEmptyAndStopAtTheFirstFailure) {
  auto key = fixture::keyFrom(fixture::kPrivate1);
  Block empty;
  // The header is set before seal(). No votes, transactions or punishments are added, so each list
  // check passes with nothing to look at and the header's seal alone decides the whole.
  empty.setHeader(std::make_shared<dev::core::Blockheader>(2, 2, key->getPublicKey()));
  empty.seal(key.get());
  EXPECT_TRUE(empty.verifyVotesSeal(key.get()));
  EXPECT_TRUE(empty.verifyTransactionsSeal(key.get()));
  EXPECT_TRUE(empty.verifyPunishesSeal(key.get()));
  EXPECT_TRUE(empty.verifySeal(key.get()));

  // The timestamps change but nothing is sealed again, so both transactions carry a stale hash.
  // The vote is untouched.
  Block block = changed([](BlockProto& p) {
    p.mutable_transactions(0)->set_timestamp(1);
    p.mutable_transactions(1)->set_timestamp(1);
  });
  CountingKey counting(fixture::kPrivate1);
  EXPECT_FALSE(block.verifyTransactionsSeal(&counting));
  EXPECT_EQ(counting.verifications, 0);  // the first item's hash already differs
  // The votes still pass although the block as a whole no longer matches its hash: a list check
  // looks at the items of its own list only.
  EXPECT_TRUE(block.verifyVotesSeal(&counting));
}

TEST_F(BlockSeal, UnparsableStoredBytesAreToldApart) {
  // The first text announces five bytes but holds one; the second is a varint that never ends. The
  // explicit lengths fix the size of each string whatever bytes it holds.
  for (const std::string& bytes :
       {std::string("\x0a\x05\x08", 3), std::string("\xff\xff\xff", 3)}) {
    const Block block(bytes);
    EXPECT_FALSE(block.wellFormed());
    // A failed parse still leaves a header object, so wellFormed() and not a null header is what
    // tells such a block apart.
    ASSERT_NE(block.getHeader(), nullptr);  // what the parser read, at worst empty
  }
  EXPECT_TRUE(Block(unhex(golden::kBlockSealed)).wellFormed());
}

}  // namespace
