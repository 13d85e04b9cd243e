// The genesis file: what is read from it, the genesis block and its hash
// (against golden.py), and the FATAL line that each refused file gives.
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <json/writer.h>

#include "core/Genesis.h"
#include "tests/core/fixtures.h"
#include "tests/core/goldenVectors.h"
#include "utils/files.h"

namespace {

namespace fs = boost::filesystem;
using dev::core::Genesis;

// The genesis golden.py hashes: timestamp 0x5F5E1000, extra data "abcdef",
// parent hash 0x...01. Vote members: `votes` is spliced in as the body of
// "allocVotes".
std::string genesisText(const std::string& votes) {
  // The tests below cut pieces such as "0xABCdef" or "blockTime": 3 out of this text by exact
  // spelling. A changed space or letter here makes find return npos, and std::string::replace then
  // throws std::out_of_range.
  return R"({
  "config": {"chainId": 7, "blockTime": 3},
  "timestamp": "0x5F5E1000",
  "extraData": "0xABCdef",
  "parentHash": "0x1",
  "allocVotes": {)" +
         votes + R"(},
  "bootNodes": ["enode://aa@127.0.0.1:30303", "enode://bb@127.0.0.1:30304"]
})";
}

// Raises only the hex letters a to f, so "273f" becomes "273F" while digits and any other letters
// stay as they are. The text is taken by value, so the caller's string is not changed.
std::string upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// googletest builds a new fixture for each test, so no file, vote or key object carries over from
// one test to the next.
class GenesisTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // unique_path puts a random hex digit in place of each percent sign, which keeps test
    // processes that run at the same time out of each other's directories.
    dir = fs::temp_directory_path() / fs::unique_path("genesis-test-%%%%-%%%%");
    fs::create_directories(dir);
    file = dir / "genesis.json";
  }
  void TearDown() override { fs::remove_all(dir); }

  // Returns the path so that the call can stand directly in a Genesis constructor. The path is the
  // same on each call, so a test has one genesis file at a time, and the loops below rely on a
  // later write replacing the earlier text.
  fs::path write(const std::string& text) {
    dev::utils::writeFile(file, text);
    return file;
  }

  // The golden vote of fixtures.h under its voter's key, and the other
  // golden key in upper case with "0X", carrying no vote data.
  std::string twoVotes() const {
    // The entries stand in the reverse of the order in which they are expected back: the name with
    // "0X" is written last but read first. This shows that the order of the votes comes from the
    // member names and not from their place in the text.
    return "\"" + std::string(golden::kPub2) + "\": " + chain.vote1->toJsonString() + ", \"0X" +
           upper(golden::kPub1) + "\": null";
  }

  fs::path dir;
  fs::path file;
  fixture::GoldenChain chain;
};

TEST_F(GenesisTest, ReadsEveryMember) {
  // Genesis reads the file in its constructor, so the members of meta can be checked at once.
  const Genesis genesis(write(genesisText(twoVotes())), chain.key1.get());
  const auto& meta = genesis.meta;
  EXPECT_EQ(meta.chainId, 7);
  EXPECT_EQ(meta.blockTime, 3);
  EXPECT_EQ(meta.timestamp, 0x5F5E1000u);
  // "0xABCdef" loses its prefix and its capitals; the digits are kept as text and not turned into
  // bytes.
  EXPECT_EQ(meta.extraData, "abcdef");
  // A short hash is padded on the left: "0x1" becomes 62 zeros and "01", which makes the 64 digits
  // of 32 bytes.
  EXPECT_EQ(meta.parentHash.toString(false), std::string(62, '0') + "01");
  EXPECT_EQ(meta.bootNodes,
            (std::vector<std::string>{"enode://aa@127.0.0.1:30303", "enode://bb@127.0.0.1:30304"}));
  // Votes in the byte order of the member names: "0X..." before "273f...".
  ASSERT_EQ(meta.votes.size(), 2u);
  // The entry with null still gives a vote. Its key is taken from the member name, without "0X"
  // and in lower case, and its number stays empty.
  EXPECT_EQ(meta.votes[0]->getPublicKey().toString(false), golden::kPub1);
  EXPECT_EQ(meta.votes[0]->getNumber(), "");
  EXPECT_EQ(meta.votes[1]->getPublicKey().toString(false), golden::kPub2);
  EXPECT_EQ(meta.votes[1]->toProtoString(true), chain.vote1->toProtoString(true));
}

TEST_F(GenesisTest, BlockHasTheIndependentHashAndCarriesTheVotes) {
  const Genesis genesis(write(genesisText(twoVotes())), chain.key1.get());
  const auto block = genesis.toGenesisBlock();
  EXPECT_EQ(block->getHeader()->getHash().toString(false), golden::kGenesisHash);
  // The genesis block is block 1, not block 0, in both height and index. It has no proposer and no
  // signature, so both fields are all zero.
  EXPECT_EQ(block->getHeight(), 1u);
  EXPECT_EQ(block->getIndex(), 1u);
  EXPECT_TRUE(block->getProposerPubKey().isZero());
  EXPECT_TRUE(block->getSignature().isZero());
  EXPECT_EQ(block->getHeader()->getTimestamp(), 0x5F5E1000u);
  EXPECT_EQ(block->getHeader()->getExtraData(), "abcdef");
  EXPECT_EQ(block->getVotes(), genesis.meta.votes);  // the same shared votes
  EXPECT_TRUE(block->getTransactions().empty());
  EXPECT_TRUE(block->getPunishes().empty());
  // This compares the pointers, not the contents. The first block is still held by the variable,
  // so the second one cannot be given the same address.
  EXPECT_NE(genesis.toGenesisBlock(), block);  // built afresh on every call
}

// Covers the way back from allocVotesEntry: its printed JSON, set under the voter's key, must pass
// the genesis reader without losing a byte that the seal depends on.
TEST_F(GenesisTest, APrintedVoteEntryReadsBackAsTheSameSealedVote) {
  Json::StreamWriterBuilder writer;
  const std::string entry = Json::writeString(writer, dev::core::allocVotesEntry(*chain.vote1));
  // The text goes straight to the reader, and nothing is written to disk in this test.
  const auto reading = dev::core::readGenesisText(
      genesisText("\"0x" + std::string(golden::kPub2) + "\": " + entry), file);
  // Has to be an ASSERT, since meta is dereferenced next. On failure the reader's own refusal text
  // is printed.
  ASSERT_TRUE(reading.meta) << reading.refusal;
  ASSERT_EQ(reading.meta->votes.size(), 1u);
  const auto& vote = *reading.meta->votes[0];
  EXPECT_EQ(vote.toProtoString(true), chain.vote1->toProtoString(true));
  EXPECT_TRUE(vote.verifySeal(chain.key1.get()));
}

TEST_F(GenesisTest, HashIgnoresVotesConfigAndBootNodes) {
  const std::string oneVote = "\"" + std::string(golden::kPub2) + "\": null";
  std::string other = genesisText(oneVote);
  // The 14 is the length of the searched piece, quotes included. The block time goes from 3 to 9,
  // the vote list differs from the one in the test of the block, and key2 replaces key1, yet the
  // hash stays the same.
  other.replace(other.find("\"blockTime\": 3"), 14, "\"blockTime\": 9");
  const Genesis genesis(write(other), chain.key2.get());
  EXPECT_EQ(genesis.toGenesisBlock()->getHeader()->getHash().toString(false), golden::kGenesisHash);
}

TEST_F(GenesisTest, TextFormsOfTheSameValuesReadAlike) {
  struct Row {
    const char* timestamp;
    const char* extraData;
    const char* parentHash;
  };
  // Each row spells the same three values in another way: without a prefix, with "0X" and
  // capitals, and in mixed case. The parent hash comes as two digits, as all 64 and as one, and
  // each form is padded to the same 32 bytes.
  const std::vector<Row> rows = {
      {"5f5e1000", "abcdef", "01"},
      {"0X5F5E1000", "0XABCDEF",
       "0x0000000000000000000000000000000000000000000000000000000000000001"},
      {"0x5f5E1000", "ABCdef", "0X1"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.timestamp);
    std::string text = genesisText("\"" + std::string(golden::kPub1) + "\": null");
    // The counts 10, 8 and 5 are the lengths of the searched pieces. The third piece includes its
    // quotes, so its replacement has to put them back.
    text.replace(text.find("0x5F5E1000"), 10, row.timestamp);
    text.replace(text.find("0xABCdef"), 8, row.extraData);
    text.replace(text.find("\"0x1\""), 5, std::string("\"") + row.parentHash + "\"");
    const Genesis genesis(write(text), chain.key1.get());
    EXPECT_EQ(genesis.toGenesisBlock()->getHeader()->getHash().toString(false),
              golden::kGenesisHash);
  }
}

TEST_F(GenesisTest, ExtraDataLowercasesAsciiLettersOnly) {
  std::string text = genesisText("\"" + std::string(golden::kPub1) + "\": null");
  // The "0X" is dropped, B and Z become b and z, and the capital umlaut keeps its two UTF-8 bytes
  // c3 84. The doubled backslash leaves a JSON escape in the file, which the parser turns into the
  // bytes c3 bf.
  text.replace(text.find("0xABCdef"), 8, "0XÄB\\u00ffZ");
  const Genesis genesis(write(text), chain.key1.get());
  // The literal is split because a hex escape takes in every hex digit after it: written in one
  // piece, the b would be read as part of \x84.
  EXPECT_EQ(genesis.meta.extraData,
            "\xc3\x84"
            "b\xc3\xbfz");
}

TEST_F(GenesisTest, ConfigNumbersAreCutAndVoterKeysComeFromNames) {
  const std::string pub = golden::kPub1;
  // Both names spell the same key, once bare and once with "0x" and capitals. JSON sees two
  // members, so two votes with equal keys come out. The "publicKey" of nines inside the first
  // entry has no effect, because the name decides.
  std::string text = genesisText("\"" + pub + "\": {\"publicKey\": \"0x" + std::string(128, '9') +
                                 "\"}, \"0x" + upper(pub) + "\": {}");
  // true is read as 1, and 3.9 is cut to 3, not rounded to 4.
  text.replace(text.find("\"chainId\": 7, \"blockTime\": 3"), 28,
               "\"chainId\": true, \"blockTime\": 3.9");
  // Turns bootNodes into an object and hands the old array to a new member "z", which keeps the
  // brackets balanced. The reader passes over the unknown member.
  text.replace(text.find("\"bootNodes\": ["), 14,
               "\"bootNodes\": {\"b\": \"x\", \"a\": \"y\"}, \"z\": [");
  const Genesis genesis(write(text), chain.key1.get());
  EXPECT_EQ(genesis.meta.chainId, 1);
  EXPECT_EQ(genesis.meta.blockTime, 3);
  ASSERT_EQ(genesis.meta.votes.size(), 2u);
  EXPECT_EQ(genesis.meta.votes[0]->getPublicKey(), genesis.meta.votes[1]->getPublicKey());
  EXPECT_EQ(genesis.meta.votes[1]->getPublicKey().toString(false), pub);
  EXPECT_EQ(genesis.meta.bootNodes, (std::vector<std::string>{"y", "x"}));  // object: its values
}

TEST_F(GenesisTest, BootNodesOfAnotherTypeGiveNone) {
  std::string text = genesisText("\"" + std::string(golden::kPub1) + "\": null");
  const auto start = text.find("\"bootNodes\"");
  // Cuts from the member name up to and including the first closing bracket after it, hence the +
  // 1. A string in place of the list is not refused; it just gives no boot nodes.
  text.replace(start, text.find(']', start) - start + 1, "\"bootNodes\": \"enode://x\"");
  const Genesis genesis(write(text), chain.key1.get());
  EXPECT_TRUE(genesis.meta.bootNodes.empty());
}

// EXPECT_DEATH takes a regular expression, while the expected lines hold paths and other plain
// text. Each special character gets a backslash, so "genesis.json" becomes "genesis\.json" and its
// dot matches only a dot.
std::string quoteRegex(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::string(".[]{}()*+?|^$\\").find(c) != std::string::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

TEST_F(GenesisTest, RefusedFilesEndTheProcessWithTheirLine) {
  const std::string vote = "\"" + std::string(golden::kPub1) + "\": null";
  const std::string good = genesisText(vote);
  // Works on a fresh copy of the good text, so each row differs from a valid file in one place
  // only.
  auto replaced = [&good](const std::string& from, const std::string& to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  struct Row {
    const char* name;
    std::string text;
    std::string line;
  };
  // The brackets are balanced, so it is the depth and not the syntax that gets this text refused.
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  // Some rows sit right at a limit. 2147483648 is one more than a signed 32-bit integer holds,
  // 10000000000000000 has 17 hex digits and so needs 65 bits, and 0x225C17D05 is 9223372037, one
  // second above the limit. A block time of 0.5 is cut to 0 before it is checked, which is why its
  // message says 0. An empty file gets the same line as an absent one.
  const std::vector<Row> rows = {
      {"empty file", "", "Genesis file \"" + file.string() + "\" does not exist"},
      {"not JSON", "{\"timestamp\": ", "parse genesis file failed!"},
      {"nested too deep", deep, "parse genesis file failed!"},
      {"not an object", "[1, 2]", "Genesis file does not hold a JSON object"},
      {"config not an object", replaced("{\"chainId\": 7, \"blockTime\": 3}", "[3]"),
       "Genesis member \"config\" is not an object"},
      {"chainId a string", replaced("\"chainId\": 7", "\"chainId\": \"7\""),
       "Genesis member \"config\"/\"chainId\" is not a 32-bit integer"},
      {"blockTime an object", replaced("\"blockTime\": 3", "\"blockTime\": {}"),
       "Genesis member \"config\"/\"blockTime\" is not a 32-bit integer"},
      {"blockTime beyond int32", replaced("\"blockTime\": 3", "\"blockTime\": 2147483648"),
       "Genesis member \"config\"/\"blockTime\" is not a 32-bit integer"},
      {"blockTime zero", replaced("\"blockTime\": 3", "\"blockTime\": 0.5"),
       "Genesis member \"config\"/\"blockTime\" is 0: the slot length must be at least 1 second"},
      {"blockTime negative", replaced("\"blockTime\": 3", "\"blockTime\": -2"),
       "Genesis member \"config\"/\"blockTime\" is -2: the slot length must be at least 1 second"},
      {"config absent", replaced("\"config\": {\"chainId\": 7, \"blockTime\": 3},", ""),
       "Genesis member \"config\"/\"blockTime\" is 0: the slot length must be at least 1 second"},
      {"timestamp absent", replaced("\"timestamp\": \"0x5F5E1000\",", ""),
       "Genesis member \"timestamp\" is missing or not a string"},
      {"timestamp a number", replaced("\"0x5F5E1000\"", "1600000000"),
       "Genesis member \"timestamp\" is missing or not a string"},
      {"timestamp without digits", replaced("0x5F5E1000", "zz"),
       "Genesis member \"timestamp\" is not a hex number of at most 64 bits"},
      {"timestamp beyond 64 bits", replaced("0x5F5E1000", "10000000000000000"),
       "Genesis member \"timestamp\" is not a hex number of at most 64 bits"},
      {"timestamp beyond the slot clock", replaced("0x5F5E1000", "0x225C17D05"),
       "Genesis member \"timestamp\" is 9223372037: above the slot clock's limit of 9223372036 "
       "seconds"},
      {"extraData absent", replaced("\"extraData\": \"0xABCdef\",", ""),
       "Genesis member \"extraData\" is missing or not a string"},
      {"parentHash an array", replaced("\"0x1\"", "[1]"),
       "Genesis member \"parentHash\" is missing or not a string"},
      {"allocVotes an array", replaced("{" + vote + "}", "[]"),
       "Genesis member \"allocVotes\" is not an object"},
      {"allocVotes empty", replaced(vote, ""),
       "Genesis member \"allocVotes\" holds no vote: the chain needs at least one proposer"},
      {"allocVotes absent", replaced("\"allocVotes\": {" + vote + "},", ""),
       "Genesis member \"allocVotes\" holds no vote: the chain needs at least one proposer"},
      {"vote a string", replaced("null", "\"vote\""),
       "Genesis member \"allocVotes\"/\"" + std::string(golden::kPub1) + "\" is not an object"},
      {"vote number not a string", replaced("null", "{\"number\": 5}"),
       "Genesis member \"allocVotes\"/\"" + std::string(golden::kPub1) +
           "\" is not a readable vote"},
      {"vote timestamp unreadable", replaced("null", "{\"timestamp\": \"0xzz\"}"),
       "Genesis member \"allocVotes\"/\"" + std::string(golden::kPub1) +
           "\" is not a readable vote"},
      {"boot node a number", replaced("\"enode://aa@127.0.0.1:30303\"", "5"),
       "Genesis member \"bootNodes\" holds an element that is not a string"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path path = write(row.text);
    // The constructor runs in a child process, so its end does not stop the loop. The pattern may
    // match anywhere in what the child writes to stderr.
    EXPECT_DEATH(Genesis(path, chain.key1.get()), quoteRegex(row.line));
    // The reader that reports refuses with the same line and lives on.
    const auto reading = dev::core::readGenesisText(row.text, file);
    EXPECT_FALSE(reading.meta.has_value());
    // rfind with position 0 looks only at the start of the text, so the refusal must begin with
    // the line but may go on after it.
    EXPECT_EQ(reading.refusal.rfind(row.line, 0), 0u) << reading.refusal;
  }
  EXPECT_DEATH(
      Genesis(dir / "missing.json", chain.key1.get()),
      quoteRegex("Genesis file \"" + (dir / "missing.json").string() + "\" does not exist"));
  // The path is printed in the file-system library's quoted form.
  EXPECT_DEATH(Genesis(dir / "a&b\"c.json", chain.key1.get()),
               quoteRegex("Genesis file \"" + dir.string() + "/a&&b&\"c.json\" does not exist"));
}

}  // namespace
