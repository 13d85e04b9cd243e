/*
 * Turns the JSON text of the genesis file into checked values and builds the first block from
 * them. readGenesisText runs readMeta, which calls one reader per member; a reader that rejects
 * its value calls refuse, and the Refusal thrown there comes back as text in the result. The
 * Genesis constructor takes the same path through readGenesisFile but ends the process on a
 * refusal. toGenesisBlock then needs only the stored values and the key.
 */
#include "core/Genesis.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <utility>

#include <glog/logging.h>
#include <json/reader.h>

#include "core/Blockheader.h"
#include "core/jsonText.h"
#include "utils/files.h"
#include "utils/hex.h"
#include "utils/logText.h"
#include "utils/timestamp.h"

namespace dev {
namespace core {

namespace {

// The slot clock counts in signed 64-bit nanoseconds from the genesis time,
// so that time times 10^9 must stay within int64.
constexpr uint64_t kMaxGenesisTimestamp =
    static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) / 1000000000ULL;

// A refusal of the file, carried out of the reader to readGenesisText.
class Refusal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Marked noreturn because callers rely on it: the default case of readConfigInt, for instance, has
// no return after it.
[[noreturn]] void refuse(const std::string& line) {
  throw Refusal(line);
}

Json::Value parseText(const std::string& text) {
  Json::CharReaderBuilder builder;  // the library's default reader settings
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  bool parsed = false;
  try {
    parsed = reader->parse(text.data(), text.data() + text.size(), &root, &errors);
  } catch (const std::exception&) {
    parsed = false;  // nesting beyond the reader's stack limit throws
  }
  // A parse that succeeds but still reports errors is refused too.
  if (!parsed || !errors.empty()) refuse("parse genesis file failed!");
  return root;
}

// "config" members: a number (fraction cut toward zero), true / false as
// 1 / 0, absent or null as 0; anything else, or a value outside int32, is
// refused.
int32_t readConfigInt(const Json::Value& config, const char* name) {
  // A missing "config" arrives here as a null value, whose members read as null. Both settings
  // then become 0, and readConfig refuses the file because of the slot length.
  const Json::Value& value = config[name];
  const std::string problem =
      std::string("Genesis member \"config\"/\"") + name + "\" is not a 32-bit integer";
  switch (value.type()) {
    case Json::nullValue:
      return 0;
    case Json::booleanValue:
      return value.asBool() ? 1 : 0;
    case Json::intValue: {
      // The number is compared at 64 bits before it is narrowed, so 2147483648 is refused instead
      // of wrapping to a negative value.
      const int64_t number = value.asInt64();
      if (number < std::numeric_limits<int32_t>::min() ||
          number > std::numeric_limits<int32_t>::max())
        refuse(problem);
      return static_cast<int32_t>(number);
    }
    case Json::uintValue: {
      const uint64_t number = value.asUInt64();
      if (number > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) refuse(problem);
      return static_cast<int32_t>(number);
    }
    case Json::realValue: {
      // Truncation comes before the range check: 2147483647.9 becomes 2147483647 and passes, while
      // 0.9 becomes 0, which readConfig later refuses as a slot length. The check is written as a
      // negated "in range" so that NaN, for which both comparisons are false, is refused as well.
      const double number = std::trunc(value.asDouble());
      if (!(number >= std::numeric_limits<int32_t>::min() &&
            number <= std::numeric_limits<int32_t>::max()))
        refuse(problem);
      return static_cast<int32_t>(number);
    }
    default:
      refuse(problem);
  }
}

void readConfig(const Json::Value& root, GenesisMeta& meta) {
  const Json::Value& config = root["config"];
  if (!config.isNull() && !config.isObject()) refuse("Genesis member \"config\" is not an object");
  meta.chainId = readConfigInt(config, "chainId");
  meta.blockTime = readConfigInt(config, "blockTime");
  if (meta.blockTime < 1) {
    refuse("Genesis member \"config\"/\"blockTime\" is " + std::to_string(meta.blockTime) +
           ": the slot length must be at least 1 second");
  }
}

std::string requiredText(const Json::Value& root, const char* name) {
  const Json::Value& value = root[name];
  if (!value.isString())
    refuse(std::string("Genesis member \"") + name + "\" is missing or not a string");
  return jsonText(value);
}

uint64_t readTimestamp(const Json::Value& root) {
  const std::string text = requiredText(root, "timestamp");
  uint64_t timestamp = 0;
  try {
    timestamp = utils::secondTimestampHexStrToUint64(text);
  } catch (const std::exception&) {
    refuse("Genesis member \"timestamp\" is not a hex number of at most 64 bits");
  }
  // The limit works out at 9223372036 seconds. One second more, times 10^9, would exceed the int64
  // maximum of 9223372036854775807.
  if (timestamp > kMaxGenesisTimestamp) {
    refuse("Genesis member \"timestamp\" is " + std::to_string(timestamp) +
           ": above the slot clock's limit of " + std::to_string(kMaxGenesisTimestamp) +
           " seconds");
  }
  return timestamp;
}

std::vector<std::shared_ptr<Vote>> readVotes(const Json::Value& root) {
  const Json::Value& alloc = root["allocVotes"];
  // An absent or null "allocVotes" passes this check and is refused further down, with the message
  // about holding no vote.
  if (!alloc.isNull() && !alloc.isObject())
    refuse("Genesis member \"allocVotes\" is not an object");
  std::vector<std::shared_ptr<Vote>> votes;
  if (alloc.isObject()) {
    // Member names come in the library's order: by their bytes.
    for (const std::string& name : alloc.getMemberNames()) {
      const std::string member = "Genesis member \"allocVotes\"/\"" + utils::forLog(name) + "\"";
      const Json::Value& value = alloc[name];
      if (!value.isNull() && !value.isObject()) refuse(member + " is not an object");
      // A copy, because the parsed document is const and the voter key has to be added. A null
      // member becomes an empty object, and a "publicKey" written inside the entry is overwritten.
      Json::Value entry = value.isNull() ? Json::Value(Json::objectValue) : value;
      // The voter key always comes from the member name.
      entry["publicKey"] = utils::removeHexPrefix(name);
      // Whatever standard exception the Vote constructor throws is turned into a refusal that
      // names the member, so the operator can find the entry.
      try {
        votes.push_back(std::make_shared<Vote>(entry));
      } catch (const std::exception& error) {
        refuse(member + " is not a readable vote: " + utils::forLog(error.what()));
      }
    }
  }
  if (votes.empty()) {
    refuse("Genesis member \"allocVotes\" holds no vote: the chain needs at least one proposer");
  }
  return votes;
}

std::vector<std::string> readBootNodes(const Json::Value& root) {
  const Json::Value& nodes = root["bootNodes"];
  std::vector<std::string> result;
  // Boot nodes are optional: a missing member, or one that is a plain string or number, gives an
  // empty list and no refusal. Only the elements of a list or object are checked.
  if (!nodes.isArray() && !nodes.isObject()) return result;
  // An object counts as the list of its member values.
  for (const Json::Value& node : nodes) {
    if (!node.isString())
      refuse("Genesis member \"bootNodes\" holds an element that is not a string");
    result.push_back(jsonText(node));
  }
  return result;
}

GenesisMeta readMeta(const std::string& text, const boost::filesystem::path& file) {
  // An empty text stands for a missing file here, so a file of zero bytes gets the same message.
  if (text.empty()) {
    std::ostringstream line;
    line << "Genesis file " << file << " does not exist";
    refuse(line.str());
  }
  const Json::Value root = parseText(text);
  if (!root.isObject()) refuse("Genesis file does not hold a JSON object");

  // The members are read in a fixed order and the first bad one throws, so a file with several
  // mistakes reports only the first of them.
  GenesisMeta meta;
  readConfig(root, meta);
  meta.timestamp = readTimestamp(root);
  meta.extraData = utils::removeHexPrefix(requiredText(root, "extraData"));
  meta.parentHash = utils::bytes<32>(requiredText(root, "parentHash"));
  meta.votes = readVotes(root);
  meta.bootNodes = readBootNodes(root);
  return meta;
}

GenesisMeta readGenesisFile(const boost::filesystem::path& file) {
  GenesisReading reading = readGenesisText(utils::readFile(file), file);
  // Exactly one of the two results is filled when the reader returns: no meta means that the
  // refusal text is set.
  if (!reading.meta) {
    LOG(FATAL) << reading.refusal;
    std::abort();  // not reached: a FATAL line ends the process
  }
  return std::move(*reading.meta);
}

}  // namespace

GenesisReading readGenesisText(const std::string& text, const boost::filesystem::path& file) {
  GenesisReading reading;
  try {
    reading.meta = readMeta(text, file);
  } catch (const Refusal& refusal) {
    reading.refusal = refusal.what();
  }
  return reading;
}

// The voter's public key is not part of the entry. The caller has to use it as the member name,
// since readVotes takes the key from there.
Json::Value allocVotesEntry(const Vote& vote) {
  Json::Value entry(Json::objectValue);
  entry["hash"] = vote.getHash().toString(true);
  entry["number"] = "0x" + vote.getNumber();
  entry["proof"] = "0x" + vote.getProof();
  entry["signature"] = vote.getSignature().toString(true);
  entry["timestamp"] = utils::uint64ToHex(vote.getTimestamp(), true);
  return entry;
}

// The file is read in the initialiser because meta is const; no Genesis object exists with values
// that were refused.
Genesis::Genesis(const boost::filesystem::path& file, crypto::KeyFace* key)
    : meta(readGenesisFile(file)), key(key) {}

std::shared_ptr<Block> Genesis::toGenesisBlock() const {
  // The header constructor stamps the current time, so setTimestamp below is essential: without it
  // the header would differ from one start to the next, and so would a hash that covers it.
  auto header = std::make_shared<Blockheader>(1, 1, utils::bytes<64>());
  header->setTimestamp(meta.timestamp);
  header->setParentHash(meta.parentHash);
  header->setExtraData(meta.extraData);

  auto block = std::make_shared<Block>();
  // The header is attached before calculateHash runs, because the hash is taken from the block and
  // covers its header.
  block->setHeader(header);
  // The hash covers the header and empty lists: taken before the votes.
  header->setHash(block->calculateHash(key));
  block->setVotes(meta.votes);
  return block;
}

}  // namespace core
}  // namespace dev
