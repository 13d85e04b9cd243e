// The chain family: a table of params per method (valid, InvalidParams,
// null results, the lenient hex reading, counts as hex), then syncing,
// sendTransaction and an expired client.
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <json/reader.h>

#include "core/jsonText.h"
#include "proto/class.pb.h"
#include "rpc/KytV1.h"
#include "tests/rpc/FakeClient.h"

namespace dev {
namespace rpc {
namespace {

// EXPECT_TRUE does not stop the caller: malformed text marks the test as failed, with the text as
// the message, and the value is returned as the reader left it.
Json::Value parse(const std::string& text) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::string errors;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << text;
  return value;
}

// With no items this gives an empty array, which is a different result from kNull; the cases below
// expect null where no block is found.
Json::Value array(std::initializer_list<Json::Value> items) {
  Json::Value list(Json::arrayValue);
  for (const Json::Value& item : items) list.append(item);
  return list;
}

// A default-constructed Json::Value is JSON null. The table uses it both as the expected null
// result and as a filler in the InvalidParams rows, where the result is not looked at.
const Json::Value kNull;

// The compact text of a result, whether a response carries it as a value
// or as written text.
std::string textOf(const Json::Value& result) {
  std::string text = core::compactJson(result);
  // Drops the last character of the compact text, so that the rest can stand inside a larger text,
  // as treeAnswer needs. The text must not be empty here.
  text.pop_back();
  return text;
}
// An empty resultText means that the answer is in the value instead. Errors are not looked at
// here, so callers check isError() separately.
std::string resultTextOf(const RpcResponse& response) {
  return response.resultText.empty() ? textOf(response.result) : response.resultText;
}

// GoogleTest builds a new fixture for each TEST_F, so changes a test makes to the client, such as
// its status or its submitted list, do not reach the next test.
class ChainFamilyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // b1: 26 transactions, one vote and one punishment; b2, at the same
    // height, none; a listed block the ledger cannot read at height 7.
    b1 = test::makeBlock(client->key, 5, 2, 26, 1, 1);
    // The numbers after the key are height, index, and the counts of transactions, votes and
    // punishments. Both blocks share height 5 but have indexes 2 and 3, so a lookup by height
    // finds two and a lookup by index one.
    b2 = test::makeBlock(client->key, 5, 3, 0, 0, 0);
    client->store(b1);
    client->store(b2);
    // The height has an entry, but its one block is null. The table expects a null result for it,
    // not an empty array and not an array holding null.
    client->byHeight[7].push_back(nullptr);
    // The argument true asks for the 0x prefix, which is why the table can strip it again with
    // substr(2).
    h1 = b1->getHeader()->getHash().toString(true);
    h2 = b2->getHeader()->getHash().toString(true);
  }

  // This pointer keeps the client alive for the test: KytV1 does not own it, as the expired client
  // test shows. It must be declared before kyt, which is initialised from it.
  std::shared_ptr<test::FakeClient> client = std::make_shared<test::FakeClient>();
  KytV1 kyt{client};
  std::shared_ptr<core::Block> b1;
  std::shared_ptr<core::Block> b2;
  std::string h1;
  std::string h2;
};

// The rows fill this by position, so the order of the fields matters.
struct ParamsCase {
  const char* method;
  std::string params;  // JSON text
  bool invalid;        // InvalidParams expected
  Json::Value result;  // otherwise this result
};

TEST_F(ChainFamilyTest, ParamsTable) {
  // A well-formed hash of 64 digits that belongs to no stored block, so it must give null and not
  // InvalidParams.
  const std::string zeros = "0x" + std::string(64, '0');
  std::string upper = h1;
  // The prefix is raised too, from 0x to 0X. The cast to unsigned char is needed because toupper
  // is undefined for negative char values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Results are compared as text, so the order counts: b1 was stored first and must come first.
  const Json::Value both = array({b1->toJson(), b2->toJson()});
  const Json::Value tx0 = b1->getTransactions()[0]->toJson();
  // The last of the 26 transactions. Index 26 is thus the first one out of range, and gives null.
  const Json::Value tx25 = b1->getTransactions()[25]->toJson();

  // A readable parameter that finds nothing gives null; one of the wrong type or range gives
  // InvalidParams. So 5.0 counts as 5 but 1.5 is refused, and 18446744073709551615, the largest
  // 64-bit number, finds nothing while one more is invalid. Extra items are ignored by the lookups
  // with one parameter, but the one with a hash and an index refuses a third. The count 26 is
  // expected as 0x1a.
  const ParamsCase cases[] = {
      {"getBlockByHash", "[\"" + h1 + "\"]", false, b1->toJson()},
      {"getBlockByHash", "[\"" + upper + "\"]", false, b1->toJson()},  // "0X", capitals
      {"getBlockByHash", "[\"" + h1.substr(2) + "\"]", false, b1->toJson()},
      {"getBlockByHash", "[\"" + h1 + "ff\"]", false, b1->toJson()},  // only 64 digits count
      {"getBlockByHash", "[\"" + h1 + "\", 42]", false, b1->toJson()},
      {"getBlockByHash", "[\"" + zeros + "\"]", false, kNull},
      {"getBlockByHash", "[]", true, kNull},
      {"getBlockByHash", "{}", true, kNull},
      {"getBlockByHash", "[42]", true, kNull},
      {"getBlockByHash", "null", true, kNull},
      {"getBlockByHash", "\"" + h1 + "\"", true, kNull},
      {"getBlocksByHeight", "[5]", false, both},
      {"getBlocksByHeight", "[5.0]", false, both},
      {"getBlocksByHeight", "[5, \"x\"]", false, both},
      {"getBlocksByHeight", "[99999]", false, kNull},
      {"getBlocksByHeight", "[7]", false, kNull},  // the only listed block is unreadable
      {"getBlocksByHeight", "[18446744073709551615]", false, kNull},
      {"getBlocksByHeight", "[18446744073709551616]", true, kNull},
      {"getBlocksByHeight", "[-1]", true, kNull},
      {"getBlocksByHeight", "[1.5]", true, kNull},
      {"getBlocksByHeight", "[\"5\"]", true, kNull},
      {"getBlocksByHeight", "[true]", true, kNull},
      {"getBlocksByHeight", "[]", true, kNull},
      {"getBlocksByHeight", "5", true, kNull},
      {"getBlocksByIndex", "[2]", false, array({b1->toJson()})},
      {"getBlocksByIndex", "[3]", false, array({b2->toJson()})},
      {"getBlocksByIndex", "[4]", false, kNull},
      {"getBlocksByIndex", "[-1]", true, kNull},
      {"getBlocksByIndex", "{\"0\":2}", true, kNull},
      {"getBlockTransactionCountByHash", "[\"" + h1 + "\"]", false, "0x1a"},
      {"getBlockTransactionCountByHash", "[\"" + h2 + "\"]", false, "0x0"},
      {"getBlockTransactionCountByHash", "[\"" + zeros + "\"]", false, kNull},
      {"getBlockTransactionCountByHash", "[1]", true, kNull},
      {"getBlockVoteCountByHash", "[\"" + h1 + "\"]", false, "0x1"},
      {"getBlockVoteCountByHash", "[\"" + h2 + "\"]", false, "0x0"},
      {"getBlockVoteCountByHash", "[]", true, kNull},
      {"getBlockPunishCountByHash", "[\"" + h1 + "\"]", false, "0x1"},
      {"getBlockPunishCountByHash", "[\"" + zeros + "\"]", false, kNull},
      {"getBlockPunishCountByHash", "{}", true, kNull},
      {"getTransactionByBlockHashAndIndex", "[\"" + h1 + "\", 0]", false, tx0},
      {"getTransactionByBlockHashAndIndex", "[\"" + h1 + "\", 25]", false, tx25},
      {"getTransactionByBlockHashAndIndex", "[\"" + h1 + "\", 25.0]", false, tx25},
      {"getTransactionByBlockHashAndIndex", "[\"" + h1 + "\", 26]", false, kNull},
      {"getTransactionByBlockHashAndIndex", "[\"" + zeros + "\", 0]", false, kNull},
      {"getTransactionByBlockHashAndIndex", "[\"" + h1 + "\", -1]", true, kNull},
      {"getTransactionByBlockHashAndIndex", "[\"" + h1 + "\", 1.5]", true, kNull},
      {"getTransactionByBlockHashAndIndex", "[\"" + h1 + "\", \"1\"]", true, kNull},
      {"getTransactionByBlockHashAndIndex", "[\"" + h1 + "\", 0, 0]", true, kNull},
      {"getTransactionByBlockHashAndIndex", "[\"" + h1 + "\"]", true, kNull},
      {"getTransactionByBlockHashAndIndex", "[0, \"" + h1 + "\"]", true, kNull},
      {"getVoteByBlockHashAndIndex", "[\"" + h1 + "\", 0]", false, b1->getVotes()[0]->toJson()},
      {"getVoteByBlockHashAndIndex", "[\"" + h2 + "\", 0]", false, kNull},
      {"getVoteByBlockHashAndIndex", "[\"" + h1 + "\"]", true, kNull},
      {"getPunishByBlockHashAndIndex", "[\"" + h1 + "\", 0]", false,
       b1->getPunishes()[0]->toJson()},
      {"getPunishByBlockHashAndIndex", "[\"" + h1 + "\", 1]", false, kNull},
      {"getPunishByBlockHashAndIndex", "{}", true, kNull},
  };
  for (const ParamsCase& c : cases) {
    const RpcResponse response = kyt.call(c.method, parse(c.params));
    const std::string label = std::string(c.method) + " " + c.params;
    // For invalid rows the code alone is compared, so the wording of the error message is free to
    // change.
    if (c.invalid) {
      EXPECT_EQ(response.error.code, InvalidParams.code) << label;
    } else {
      EXPECT_FALSE(response.isError()) << label << ": " << response.error.message;
      EXPECT_EQ(resultTextOf(response), textOf(c.result)) << label;
    }
  }
}

TEST_F(ChainFamilyTest, ShortHashIsReadRightAligned) {
  kyt.getBlockByHash(parse("[\"abc\"]"));
  // ASSERT stops the test here if no query was recorded, since the next line would otherwise read
  // past the end of the list.
  ASSERT_EQ(client->queriedHashes.size(), 1u);
  // Three digits are filled up with 61 zeros on the left to make 64. Hashes that are too long are
  // treated the other way round: the table shows that they lose digits at the end.
  EXPECT_EQ(client->queriedHashes[0].toString(false), std::string(61, '0') + "abc");
}

TEST_F(ChainFamilyTest, NamesAreCaseSensitive) {
  // The unknown name must be reported even though the params are null, which other methods would
  // refuse.
  for (const char* name : {"Version", "getblockbyhash", "version ", "", "listening"}) {
    EXPECT_EQ(kyt.call(name, Json::Value()).error.code, MethodNotFound.code) << name;
  }
}

TEST_F(ChainFamilyTest, SyncingMapsStatusAndHeight) {
  const std::pair<int, const char*> statuses[] = {
      {0, "synced"}, {1, "unsynced"}, {2, "syncing"}, {3, "unknown"}, {-1, "unknown"}};
  client->height = 12;
  for (const auto& s : statuses) {
    // Values outside 0 to 2 must map to "unknown", on both sides of the range: 3 above it and -1
    // below.
    client->status = s.first;
    const RpcResponse response = kyt.call("syncing", parse("[]"));
    EXPECT_EQ(response.result["status"].asString(), s.second) << s.first;
    // The height is expected as a JSON number, unlike the item counts, which are hex text.
    EXPECT_EQ(response.result["currentBlockHeight"].asUInt64(), 12u);
    // Exactly the two members checked above; a new member in the answer makes this fail.
    EXPECT_EQ(response.result.size(), 2u);
  }
}

// The answer text as the JSON library's compact writer makes it of the
// objects' own JSON trees: the form every block answer must keep.
std::string treeAnswer(const Json::Value& result) {
  // The members are in alphabetical order, as JsonCpp writes objects. The id is 0 because these
  // tests use the response straight from kyt.call, without setting one.
  return "{\"id\":0,\"jsonrpc\":\"2.0\",\"result\":" + textOf(result) + "}\n";
}

// Texts whose escaping differs between JSON writers: quotes and
// backslashes, control characters (with hex letters), DEL, two-, three- and
// four-byte UTF-8, bytes that are no UTF-8 at all, a cut sequence, NUL.
const std::string kOddTexts[] = {
    "",
    "plain text / with slash",
    "\"quoted\" back\\slash",
    std::string("\b\f\n\r\t\x01\x0b\x1a\x1f\x7f", 10),
    "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
    "\xff\xfe bad \xc3",
    "\xe2\x82",
    std::string("nul\0inside", 10),
};

std::shared_ptr<core::Vote> voteWithTexts(const std::string& number, const std::string& proof) {
  VoteProto proto;
  // Above the largest signed 64-bit number, so a writer that treats the timestamp as signed would
  // show a different value.
  proto.set_timestamp(0xfedcba9876543210u);
  proto.set_number(number);
  proto.set_proof(proof);
  return std::make_shared<core::Vote>(proto);
}

TEST_F(ChainFamilyTest, BlockAnswersAreTheTextOfTheObjectsJsonTrees) {
  const crypto::KeyFace& key = client->key;
  std::vector<std::shared_ptr<core::Block>> blocks = {
      test::makeBlock(key, 9, 9, 0, 0, 0),         // empty
      test::makeBlock(key, 9, 10, 3, 2, 1),        // every item kind, same height
      test::makeBlock(key, 11, 11, 0, 0, 4),       // punishments only
      test::makeBlock(key, 12, 12, 3000, 50, 20),  // large
  };
  // Extremes of the numbers: the largest height and index, a punishment
  // without evidence and at the largest height.
  auto extreme = test::makeBlock(key, UINT64_MAX, UINT64_MAX, 1, 0, 0);
  // Evidence is left unset on purpose, so the answer must match the tree for a punishment that
  // lacks it.
  PunishProto bare;
  bare.set_height(UINT64_MAX);
  bare.set_timestamp(UINT64_MAX);
  extreme->setPunishes({std::make_shared<core::Punish>(bare)});
  extreme->getHeader()->setTimestamp(UINT64_MAX);
  blocks.push_back(extreme);
  // Peer texts in the header's extra data and in the vote texts.
  uint64_t index = 100;
  for (const std::string& text : kOddTexts) {
    // Indexes run from 101 to 108, one for each text, so the labels differ. The blocks share
    // height 13, so the answer by height must carry all eight texts at once.
    auto block = test::makeBlock(key, 13, ++index, 1, 0, 0);
    block->getHeader()->setExtraData(text);
    // The same text goes in bare as the number and behind 0x as the proof, so for the empty text
    // one field is empty and the other is not.
    block->setVotes({voteWithTexts(text, "0x" + text)});
    blocks.push_back(block);
  }
  // Storing waits until the setters above have run, so the client receives the blocks in their
  // final form.
  for (const auto& block : blocks) client->store(block);

  for (const auto& block : blocks) {
    const std::string hash = block->getHeader()->getHash().toString(true);
    const std::string label = "block at index " + std::to_string(block->getIndex());
    // Whole answers are compared byte for byte, including the envelope and the closing newline, so
    // any difference in escaping, spacing or member order fails.
    EXPECT_EQ(kyt.call("getBlockByHash", parse("[\"" + hash + "\"]")).toJsonString(),
              treeAnswer(block->toJson()))
        << label;
    Json::Value atHeight(Json::arrayValue);
    // The expected list follows the order the client keeps for that height, and so covers
    // neighbours too: two blocks at height 9, eight at 13.
    for (const auto& other : client->byHeight[block->getHeight()]) atHeight.append(other->toJson());
    const std::string height = "[" + std::to_string(block->getHeight()) + "]";
    EXPECT_EQ(kyt.call("getBlocksByHeight", parse(height)).toJsonString(), treeAnswer(atHeight))
        << label;
    const auto itemParams = [&](std::size_t i) {
      return parse("[\"" + hash + "\", " + std::to_string(i) + "]");
    };
    // The step of 97 samples the large block: indexes 0, 97 and so on up to 2910, which is 31
    // calls instead of 3000. Blocks with one or three transactions are checked at index 0. Votes
    // and punishments are few enough to check in full.
    for (std::size_t i = 0; i < block->getTransactions().size(); i += 97) {
      EXPECT_EQ(kyt.call("getTransactionByBlockHashAndIndex", itemParams(i)).toJsonString(),
                treeAnswer(block->getTransactions()[i]->toJson()))
          << label;
    }
    for (std::size_t i = 0; i < block->getVotes().size(); ++i) {
      EXPECT_EQ(kyt.call("getVoteByBlockHashAndIndex", itemParams(i)).toJsonString(),
                treeAnswer(block->getVotes()[i]->toJson()))
          << label;
    }
    for (std::size_t i = 0; i < block->getPunishes().size(); ++i) {
      EXPECT_EQ(kyt.call("getPunishByBlockHashAndIndex", itemParams(i)).toJsonString(),
                treeAnswer(block->getPunishes()[i]->toJson()))
          << label;
    }
  }
}

struct SendCase {
  std::string params;
  bool invalid;
  std::string dataHex;  // the expected 128 data digits
};

TEST_F(ChainFamilyTest, SendTransactionSealsAndHandsOver) {
  // 130 digits, two more than the data holds. The first 128 are kept, so the expected data ends in
  // "ab" and the final "cd" is lost.
  const std::string digits130 = std::string(126, '1') + "abcd";
  // Short data is filled with zeros on the left to 128 digits. The number 255 is taken by its
  // decimal digits, so it ends in 255 and not in ff. A null member counts as zero data, while a
  // missing member, an array or an object is invalid.
  const SendCase cases[] = {
      {"{\"data\":\"ff\"}", false, std::string(126, '0') + "ff"},
      {"{\"data\":\"0xFF\"}", false, std::string(126, '0') + "ff"},
      {"{\"data\":\"0x" + digits130 + "\"}", false, digits130.substr(0, 128)},
      {"{\"data\":255}", false, std::string(125, '0') + "255"},
      {"{\"data\":null}", false, std::string(128, '0')},
      {"{\"data\":\"ff\",\"other\":1}", false, std::string(126, '0') + "ff"},
      {"[\"ff\"]", true, ""},
      {"{}", true, ""},
      {"null", true, ""},
      {"\"ff\"", true, ""},
      {"{\"data\":[\"ff\"]}", true, ""},
      {"{\"data\":{\"x\":\"ff\"}}", true, ""},
  };
  for (const SendCase& c : cases) {
    // Without this the size check below would also count transactions from earlier rows.
    client->submitted.clear();
    const RpcResponse response = kyt.call("sendTransaction", parse(c.params));
    if (c.invalid) {
      EXPECT_EQ(response.error.code, InvalidParams.code) << c.params;
      // Bad params must be refused before anything is handed to the client.
      EXPECT_TRUE(client->submitted.empty()) << c.params;
      continue;
    }
    ASSERT_EQ(client->submitted.size(), 1u) << c.params;
    const core::Transaction& tx = *client->submitted[0];
    EXPECT_EQ(tx.getData().toString(false), c.dataHex) << c.params;
    EXPECT_EQ(tx.getPublicKey(), client->key.getPublicKey());
    // The seal must verify with the client's own key, the same key whose public half the
    // transaction carries.
    EXPECT_TRUE(tx.verifySeal(&client->key)) << c.params;
    // The answer is the hash of the very transaction that was handed over, with its 0x prefix, so
    // a caller can look it up later.
    EXPECT_EQ(response.result.asString(), tx.getHash().toString(true));
    // The fake records the longest wait it was given; the method must pass five seconds.
    EXPECT_EQ(client->lastMaxWait, std::chrono::seconds(5));
  }
}

TEST_F(ChainFamilyTest, TransactionNotTakenInTimeIsInternalError) {
  // Makes the fake refuse the transaction, so the method must answer with an error instead of a
  // hash.
  client->takeTransactions = false;
  const RpcResponse response = kyt.call("sendTransaction", parse("{\"data\":\"ff\"}"));
  EXPECT_EQ(response.error.code, InternalError.code);
}

// A plain TEST, because the ChainFamilyTest fixture would hold its own pointer and keep the client
// alive.
TEST(ChainFamilyExpiredClientTest, MethodsNeedingTheClientAnswerInternalError) {
  auto client = std::make_shared<test::FakeClient>();
  KytV1 kyt{client};
  // Releases the one owning pointer in this test. KytV1 must notice that the client is gone and
  // answer with an error.
  client.reset();
  // The params here are all well formed, so that InvalidParams cannot hide the error being tested.
  const std::pair<const char*, const char*> calls[] = {
      {"syncing", "[]"},
      {"sendTransaction", "{\"data\":\"ff\"}"},
      {"getBlocksByHeight", "[1]"},
      {"getBlocksByIndex", "[1]"},
      {"getBlockByHash", "[\"0x1\"]"},
      {"getBlockVoteCountByHash", "[\"0x1\"]"},
      {"getPunishByBlockHashAndIndex", "[\"0x1\", 0]"},
  };
  for (const auto& c : calls) {
    EXPECT_EQ(kyt.call(c.first, parse(c.second)).error.code, InternalError.code) << c.first;
  }
  // Wrong params are still reported as such.
  EXPECT_EQ(kyt.call("getBlockByHash", parse("[]")).error.code, InvalidParams.code);
}

}  // namespace
}  // namespace rpc
}  // namespace dev
