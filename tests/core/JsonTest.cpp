// JSON forms of the chain objects, the vote's JSON reader (the genesis
// votes), equality and ordering of items, and the block's log summary.
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "core/Block.h"
#include "core/Punish.h"
#include "core/Transaction.h"
#include "core/Vote.h"
#include "tests/core/fixtures.h"
#include "tests/core/goldenVectors.h"

namespace {

using dev::core::Block;
using dev::core::Blockheader;
using dev::core::Punish;
using dev::core::Transaction;
using dev::core::Vote;
using dev::utils::bytes;

// jsoncpp returns member names in sorted order, so the lists expected below are alphabetical,
// whatever order toJson sets the members in.
std::vector<std::string> memberNames(const Json::Value& json) {
  return json.getMemberNames();
}

TEST(TransactionJson, HasTheBaseMembersAndDataWithoutPrefix) {
  const auto tx = fixture::transaction(255, bytes<64>());
  const Json::Value json = tx->toJson();
  EXPECT_EQ(memberNames(json),
            (std::vector<std::string>{"data", "hash", "publicKey", "signature", "timestamp"}));
  // The data is bare hex, while hash, key and signature carry "0x". The timestamp is hex text as
  // well, without prefix or padding: 255 gives "ff".
  EXPECT_EQ(json["data"].asString(), std::string(128, '0'));
  EXPECT_EQ(json["timestamp"].asString(), "ff");
  EXPECT_EQ(json["hash"].asString(), "0x" + std::string(64, '0'));
  EXPECT_EQ(json["publicKey"].asString(), "0x" + std::string(128, '0'));
  EXPECT_EQ(json["signature"].asString(), "0x" + std::string(128, '0'));
}

TEST(TransactionJson, CompactTextIsOneLineInKeyOrder) {
  const auto tx = fixture::transaction(0, fixture::filled64(0xab));
  const std::string zero64(64, '0');
  const std::string zero128(128, '0');
  // There are no spaces between the members, and the text ends in a newline. A timestamp of 0 is
  // written as "0", not as an empty string.
  EXPECT_EQ(tx->toJsonString(), "{\"data\":\"" + fixture::GoldenChain::repeat("ab", 64) +
                                    "\",\"hash\":\"0x" + zero64 + "\",\"publicKey\":\"0x" +
                                    zero128 + "\",\"signature\":\"0x" + zero128 +
                                    "\",\"timestamp\":\"0\"}\n");
}

TEST(PunishJson, WritesHeightSuspectAndEvidencePairsOrNull) {
  fixture::GoldenChain chain;
  const Json::Value json = chain.punish1->toJson();
  // The height is a JSON number, unlike the timestamp of a transaction, which is hex text.
  EXPECT_TRUE(json["height"].isUInt64());
  EXPECT_EQ(json["height"].asUInt64(), 7u);
  EXPECT_EQ(json["suspectPublicKey"].asString(), std::string("0x") + golden::kPub2);
  ASSERT_TRUE(json["evidence"].isArray());
  ASSERT_EQ(json["evidence"].size(), 2u);
  // Looks at the second pair, so a writer that repeated the first one would fail. A pair is an
  // array of a 32-byte value and a 64-byte value, in that order.
  EXPECT_EQ(json["evidence"][1][0].asString(), "0x" + fixture::filled32(0xa2).toString(false));
  EXPECT_EQ(json["evidence"][1][1].asString(), "0x" + fixture::filled64(0xb2).toString(false));

  PunishProto none;
  none.set_publickey(bytes<64>().toRaw());
  const Punish withoutEvidence(none);
  EXPECT_TRUE(withoutEvidence.toJson()["evidence"].isNull());
  // Needed beside the null check: jsoncpp also gives null for a member that does not exist, so
  // only isMember shows that "evidence" is really written.
  EXPECT_TRUE(withoutEvidence.toJson().isMember("evidence"));
}

TEST(VoteJson, RoundTripsThroughItsReader) {
  fixture::GoldenChain chain;
  const Vote read(chain.vote1->toJson());
  EXPECT_EQ(read.toProtoString(true), chain.vote1->toProtoString(true));
  EXPECT_EQ(read.getTimestamp(), chain.vote1->getTimestamp());
  // The seal still verifies with key1, so the fields it covers came through the text unchanged.
  EXPECT_TRUE(read.verifySeal(chain.key1.get()));
  EXPECT_EQ(read.toJsonString(), chain.vote1->toJsonString());
}

TEST(VoteJson, ReaderNormalisesWhatItReads) {
  Json::Value json(Json::objectValue);
  // Both prefixes are dropped and the rest is lowercased, so "0x0XAbC" gives "abc".
  json["number"] = "0x0XAbC";
  json["proof"] = "0XFF";
  json["timestamp"] = "0X5F5E1001";
  // Fixed-size fields are fitted to their length: 62 digits get "00" in front to make 64, and of
  // the 130 digits of the signature the last two are dropped.
  json["hash"] = std::string(62, 'f');                      // padded on the left
  json["signature"] = "0x" + std::string(128, 'e') + "99";  // first 128 digits only
  const Vote vote(json);
  EXPECT_EQ(vote.getNumber(), "abc");
  EXPECT_EQ(vote.getProof(), "ff");
  EXPECT_EQ(vote.getTimestamp(), 0x5F5E1001u);
  EXPECT_EQ(vote.getHash().toString(false), "00" + std::string(62, 'f'));
  EXPECT_EQ(vote.getSignature().toString(false), std::string(128, 'e'));
  EXPECT_TRUE(vote.getPublicKey().isZero());
  EXPECT_EQ(vote.toJson()["timestamp"].asString(), "5f5e1001");
}

TEST(VoteJson, AbsentMembersStayEmptyAndTheEmptyNumberIsNotEncoded) {
  const Vote vote{Json::Value(Json::objectValue)};
  EXPECT_EQ(vote.getTimestamp(), 0u);  // not the current time
  EXPECT_EQ(vote.getNumber(), "");
  EXPECT_EQ(vote.toJson()["timestamp"].asString(), "0");
  const auto proto = vote.toProto(false);
  // With no number, proof or other member read, a single field is encoded. 0x12 is the protobuf
  // tag of field 2 with a length in front, 0x40 is that length, 64, and the 64 zero bytes follow.
  EXPECT_EQ(fixture::hexOf(proto->SerializeAsString()), "1240" + std::string(128, '0'));
}

TEST(VoteJson, ReaderRefusesWhatItCannotRead) {
  struct Row {
    const char* member;
    Json::Value value;
  };
  // An absent member is accepted, but one that is present must be a string; even null is refused.
  // jsoncpp's asString would turn 5 into "5" and null into an empty string, so the reader cannot
  // leave this check to it.
  const std::vector<Row> typeErrors = {
      {"number", Json::Value(5)},
      {"proof", Json::Value(true)},
      {"hash", Json::Value(Json::arrayValue)},
      {"publicKey", Json::Value(Json::nullValue)},
      {"timestamp", Json::Value(12)},
  };
  for (const Row& row : typeErrors) {
    SCOPED_TRACE(row.member);
    Json::Value json(Json::objectValue);
    json[row.member] = row.value;
    EXPECT_THROW(Vote{json}, Json::LogicError);
  }
  Json::Value json(Json::objectValue);
  // Wrong text of the right type gives other exceptions, the same two that std::stoull throws:
  // invalid_argument when there is no digit to read, and out_of_range for a 1 with 16 zeros, which
  // needs 65 bits.
  json["timestamp"] = "zz";
  EXPECT_THROW(Vote{json}, std::invalid_argument);
  json["timestamp"] = "1" + std::string(16, '0');
  EXPECT_THROW(Vote{json}, std::out_of_range);
}

TEST(ItemOrder, EqualityIsByHashAndOrderByUnsignedKeyThenTimestamp) {
  // Only the first byte of the key varies and the rest is zero, so that byte alone decides how two
  // keys compare.
  auto make = [](unsigned char firstKeyByte, uint64_t timestamp, unsigned char hashByte) {
    TransactionProto proto;
    bytes<64> key;
    key[0] = firstKeyByte;
    proto.set_publickey(key.toRaw());
    proto.set_timestamp(timestamp);
    proto.set_hash(fixture::filled32(hashByte).toRaw());
    proto.set_signature(bytes<64>().toRaw());
    proto.set_data(bytes<64>().toRaw());
    return Transaction(proto);
  };
  // Key and timestamp differ but the hash is the same, so the items are equal. The next line has
  // it the other way round.
  EXPECT_TRUE(make(1, 5, 9) == make(2, 6, 9));
  EXPECT_FALSE(make(1, 5, 9) == make(1, 5, 8));
  // As signed chars, 0x80 would be negative and sort before 0x7f. The smaller key also has the
  // later timestamp, which shows that the key is compared first.
  EXPECT_TRUE(make(0x7f, 9, 0) < make(0x80, 1, 0));
  EXPECT_FALSE(make(0x80, 1, 0) < make(0x7f, 9, 0));
  EXPECT_TRUE(make(3, 1, 0) < make(3, 2, 0));
  // With the same key and timestamp neither item is less, though their hashes differ. A std::set
  // ordered this way would keep only one of them, even though == calls them different.
  EXPECT_FALSE(make(3, 2, 0) < make(3, 2, 1));
  EXPECT_FALSE(make(3, 2, 1) < make(3, 2, 0));
}

TEST(VoteOrder, CompareLessIsByteOrderOfTheNumberText) {
  auto withNumber = [](const std::string& number) { return fixture::vote(1, number, ""); };
  // Zero-padded 64-digit numbers: text order is numeric order.
  EXPECT_TRUE(Vote::compareLess(withNumber(std::string(63, '0') + "9"),
                                withNumber(std::string(62, '0') + "10")));
  EXPECT_FALSE(Vote::compareLess(withNumber(std::string(62, '0') + "10"),
                                 withNumber(std::string(63, '0') + "9")));
  // Texts of other lengths compare as text: "9" sorts after "10".
  EXPECT_TRUE(Vote::compareLess(withNumber("10"), withNumber("9")));
  EXPECT_FALSE(Vote::compareLess(withNumber("9"), withNumber("10")));
  // A text that is the beginning of another sorts before it, and equal texts are not less in
  // either direction, as std::sort and the ordered containers require.
  EXPECT_TRUE(Vote::compareLess(withNumber("ab"), withNumber("abc")));
  EXPECT_FALSE(Vote::compareLess(withNumber("abc"), withNumber("abc")));
  // The character '7' is 0x37 and sorts before the byte 0x80 only when bytes are compared as
  // unsigned.
  EXPECT_TRUE(Vote::compareLess(withNumber("7f"), withNumber(std::string("\x80", 1))));
}

TEST(BlockJson, ListsAreArraysOrNullAndTheHeaderIsComplete) {
  fixture::GoldenChain chain;
  const Json::Value json = chain.block->toJson();
  EXPECT_EQ(memberNames(json),
            (std::vector<std::string>{"header", "punishes", "transactions", "votes"}));
  ASSERT_EQ(json["transactions"].size(), 2u);
  EXPECT_EQ(json["transactions"][1], chain.tx0->toJson());
  EXPECT_EQ(json["votes"][0], chain.vote1->toJson());
  const Json::Value& header = json["header"];
  EXPECT_EQ(memberNames(header),
            (std::vector<std::string>{"extraData", "hash", "height", "index", "parentHash",
                                      "proposerPubKey", "signature", "timestamp"}));
  // Height, index and timestamp of the header are JSON numbers, whereas votes and transactions
  // write their timestamp as hex text.
  EXPECT_EQ(header["height"].asUInt64(), 12u);
  EXPECT_EQ(header["index"].asUInt64(), 9u);
  EXPECT_EQ(header["timestamp"].asUInt64(), 0x5F5E1003u);
  EXPECT_EQ(header["extraData"].asString(), fixture::GoldenChain::repeat("deadbeef", 8));
  EXPECT_EQ(header["hash"].asString(), std::string("0x") + golden::kBlockHash);
  EXPECT_EQ(header["proposerPubKey"].asString(), std::string("0x") + golden::kPub1);
  EXPECT_EQ(header["signature"].asString(), std::string("0x") + golden::kBlockSignature);

  Block empty;
  empty.setHeader(chain.block->getHeader());
  const Json::Value emptyJson = empty.toJson();
  for (const char* list : {"votes", "transactions", "punishes"}) {
    // Checked before the value, because reading a missing member would give null too. An empty
    // list therefore appears as a member holding null, not as an empty array.
    EXPECT_TRUE(emptyJson.isMember(list));
    EXPECT_TRUE(emptyJson[list].isNull()) << list;
  }
}

TEST(BlockInfo, SummarisesPositionCountsAndHashPrefix) {
  fixture::GoldenChain chain;
  Block block;
  block.setHeader(chain.block->getHeader());
  // The same vote stands in the list three times and is counted three times: the summary gives the
  // length of the list, not the number of different votes.
  block.setVotes({chain.vote1, chain.vote1, chain.vote1});
  // Only the first 8 hex digits of the hash are shown, followed by the UTF-8 bytes of an ellipsis.
  // The escape sequences switch the terminal to cyan before the "#" and reset it at the end.
  EXPECT_EQ(block.info(),
            std::string(" height: 12, index: 9, votes count: 3, transaction count: 0, "
                        "punish count: 0, hash: \x1b[36m#") +
                std::string(golden::kBlockHash).substr(0, 8) + "\xe2\x80\xa6\x1b[0m");
}

}  // namespace
