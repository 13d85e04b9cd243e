#include "core/Ledger.h"

#include <cstdio>
#include <unistd.h>
#include <utility>

#include <boost/exception/diagnostic_information.hpp>
#include <glog/logging.h>
#include <google/protobuf/io/coded_stream.h>

#include "core/saturating.h"
#include "utils/hex.h"

namespace dev {
namespace core {

namespace {

// The block database's key prefixes and head keys (layout in Ledger.h).
constexpr char hashPrefix[] = "H";
constexpr char heightPrefix[] = "h";
constexpr char indexPrefix[] = "i";
constexpr char latestHeightKey[] = "LatestHeight";
constexpr char latestIndexKey[] = "LatestIndex";

// A hash in a height or index list: 64 hex digits.
constexpr std::size_t kListedHashDigits = 64;

// The exit value of a failed block write (seen as status 255).
constexpr int kWriteFailureExit = 255;

std::string hashKey(const utils::bytes<32>& hash) {
  return hashPrefix + hash.toString(false);
}
std::string heightKey(uint64_t height) {
  return heightPrefix + utils::uint64ToHex(height, false);
}
std::string indexKey(uint64_t index) {
  return indexPrefix + utils::uint64ToHex(index, false);
}

// The tag of a BlockProto's header (field 1, length-delimited), which the
// block encoding writes first.
constexpr uint32_t kHeaderTag = (1 << 3) | 2;

// The header of a stored record alone, without parsing its items: the
// parent check needs only the parent's height, index and timestamp, and a
// full parse of a large parent would cost more than the write itself (a
// record whose items are damaged still serves as a parent here; the facade's
// own parent check reads the parent whole). None when the record does not
// start with a readable header.
std::unique_ptr<Blockheader> headerOf(const std::string& record) {
  google::protobuf::io::CodedInputStream in(reinterpret_cast<const uint8_t*>(record.data()),
                                            static_cast<int>(record.size()));
  uint32_t length = 0;
  if (in.ReadTag() != kHeaderTag || !in.ReadVarint32(&length)) return nullptr;
  const auto start = static_cast<std::size_t>(in.CurrentPosition());
  if (length > record.size() - start) return nullptr;
  BlockheaderProto proto;
  if (!proto.ParseFromArray(record.data() + start, static_cast<int>(length))) return nullptr;
  auto header = std::make_unique<Blockheader>(proto);
  if (!header->wellFormed()) return nullptr;
  return header;
}

bool listContains(const std::string& list, const std::string& hashHex) {
  for (std::size_t at = 0; at < list.size(); at += kListedHashDigits)
    if (list.compare(at, kListedHashDigits, hashHex) == 0) return true;
  return false;
}

// A list by height or by index keeps its first hash under its own key (where
// earlier versions wrote the whole list, which still reads as its head), each
// later hash under a key of its own, and its length once it has more: so a
// store writes a few short keys however long the list has grown.
std::string entryKey(const std::string& list, uint64_t position) {
  return list + '.' + utils::uint64ToHex(position, false);
}
std::string lengthKey(const std::string& list) {
  return list + '#';
}

uint64_t headLength(const std::string& head) {
  return (head.size() + kListedHashDigits - 1) / kListedHashDigits;
}

// The block write failed: nothing can be trusted to go on. Ends the process
// at once, without static destructors, while other threads still run.
[[noreturn]] void bombOut(const boost::exception& error) {
  LOG(ERROR) << "Error writing to blockchain database: " << boost::diagnostic_information(error);
  LOG(ERROR) << "Fail writing to blockchain database. Bombing out.";
  google::FlushLogFiles(google::GLOG_INFO);
  std::fflush(stderr);
  _exit(kWriteFailureExit);
}

}  // namespace

Ledger::Ledger(const std::shared_ptr<Block>& genesis, std::unique_ptr<db::DBFactory> factory)
    : Ledger(genesis, std::move(factory), nullptr) {}

Ledger::Ledger(const std::shared_ptr<Block>& genesis, std::unique_ptr<db::DatabaseFace> database)
    : Ledger(genesis, nullptr, std::move(database)) {}

Ledger::Ledger(const std::shared_ptr<Block>& genesis, std::unique_ptr<db::DBFactory> ownedFactory,
               std::unique_ptr<db::DatabaseFace> database)
    : factory(std::move(ownedFactory)),
      ownDatabase(std::move(database)),
      blocks(factory ? factory->blocksDB() : ownDatabase.get()) {
  CHECK(blocks != nullptr) << "The ledger needs an opened block database";
  utils::MutexLock lock(ledgerMutex);
  const std::string height = blocks->lookup(latestHeightKey);
  if (!height.empty()) highestHeight = utils::hexToUint64(height);
  const std::string index = blocks->lookup(latestIndexKey);
  if (!index.empty()) highestIndex = utils::hexToUint64(index);
  if (!blocks->exists(hashKey(genesis->getHeader()->getHash())) && highestHeight != 0)
    LOG(FATAL) << "The database is already used by another chain";
  if (highestIndex == 0) storeLocked(genesis, db::Durability::Buffered);
}

std::shared_ptr<Block> Ledger::readBlockLocked(const utils::bytes<32>& hash) const {
  const std::string record = blocks->lookup(hashKey(hash));
  if (record.empty()) return nullptr;
  auto block = std::make_shared<Block>(record);
  if (!block->wellFormed()) {
    LOG(ERROR) << "Stored block #" << hash.toString(false) << " does not parse; treated as absent";
    return nullptr;
  }
  return block;
}

uint64_t Ledger::listLengthLocked(const std::string& key, const std::string& head) const {
  const std::string length = blocks->lookup(lengthKey(key));
  return length.empty() ? headLength(head) : utils::hexToUint64(length);
}

std::vector<std::string> Ledger::readHashesLocked(const std::string& key) const {
  const std::string head = blocks->lookup(key);
  std::vector<std::string> hashes;
  for (std::size_t at = 0; at < head.size(); at += kListedHashDigits)
    hashes.push_back(head.substr(at, kListedHashDigits));
  if (head.empty()) return hashes;
  const uint64_t length = listLengthLocked(key, head);
  for (uint64_t position = hashes.size(); position < length; ++position)
    hashes.push_back(blocks->lookup(entryKey(key, position)));
  return hashes;
}

void Ledger::appendLocked(db::WriteBatchFace& batch, const std::string& key,
                          const std::string& hashHex) const {
  const std::string head = blocks->lookup(key);
  if (head.empty()) {
    batch.insert(key, hashHex);
    return;
  }
  const uint64_t length = listLengthLocked(key, head);
  batch.insert(entryKey(key, length), hashHex);
  batch.insert(lengthKey(key), utils::uint64ToHex(length + 1, false));
}

Ledger::Blocks Ledger::readListLocked(const std::string& key) const {
  Blocks found;
  for (const std::string& hash : readHashesLocked(key))
    found.push_back(readBlockLocked(utils::bytes<32>(hash)));
  return found;
}

Ledger::Headers Ledger::readHeadersLocked(const std::string& key) const {
  Headers found;
  for (const std::string& hash : readHashesLocked(key)) {
    std::shared_ptr<Blockheader> header = headerOf(blocks->lookup(hashKey(utils::bytes<32>(hash))));
    if (header) found.push_back(std::move(header));
  }
  return found;
}

bool Ledger::parentLinkHoldsLocked(const Block& block) const {
  const auto parent = headerOf(blocks->lookup(hashKey(block.getHeader()->getParentHash())));
  return parent && block.getHeight() >= parent->getHeight() &&
         isSuccessor(block.getIndex(), parent->getIndex()) &&
         block.getHeader()->getTimestamp() > parent->getTimestamp();
}

bool Ledger::storeLocked(const std::shared_ptr<Block>& block, db::Durability durability) {
  if (!block->wellFormed()) return false;
  const utils::bytes<32>& hash = block->getHeader()->getHash();
  const std::string hashHex = hash.toString(false);
  const std::string byHeight = heightKey(block->getHeight());
  // Every stored block is listed under its height (same batch). The short
  // head answers for a height that holds none; for one that does, the "H"
  // key answers, its miss mostly settled by the bloom filter.
  const std::string heightHead = blocks->lookup(byHeight);
  const bool listed =
      !heightHead.empty() && (listContains(heightHead, hashHex) || blocks->exists(hashKey(hash)));
  if (listed && readBlockLocked(hash)) return true;
  if (block->getHeight() != 1 && !parentLinkHoldsLocked(*block)) return false;

  auto batch = blocks->createWriteBatch();
  batch->insert(hashKey(hash), block->toProtoString(true));
  // A record rewritten over an unreadable one is already listed.
  if (!listed) {
    appendLocked(*batch, byHeight, hashHex);
    appendLocked(*batch, indexKey(block->getIndex()), hashHex);
  }
  if (block->getHeight() > highestHeight)
    batch->insert(latestHeightKey, utils::uint64ToHex(block->getHeight(), false));
  if (block->getIndex() > highestIndex)
    batch->insert(latestIndexKey, utils::uint64ToHex(block->getIndex(), false));
  try {
    blocks->commit(std::move(batch), durability);
  } catch (const boost::exception& error) {
    bombOut(error);
  }

  if (block->getHeight() > highestHeight) highestHeight = block->getHeight();
  if (block->getIndex() > highestIndex) highestIndex = block->getIndex();
  if (block->getHeight() > 1) LOG(INFO) << label.load() << " 🔗 storage new block" << block->info();
  return true;
}

bool Ledger::storageNewBlock(const std::shared_ptr<Block>& block, db::Durability durability) {
  utils::MutexLock lock(ledgerMutex);
  return storeLocked(block, durability);
}

std::shared_ptr<Block> Ledger::getBlock(const utils::bytes<32>& hash) const {
  utils::MutexLock lock(ledgerMutex);
  return readBlockLocked(hash);
}

std::string Ledger::getBlockRecord(const utils::bytes<32>& hash) const {
  std::string record;
  {
    utils::MutexLock lock(ledgerMutex);
    record = blocks->lookup(hashKey(hash));
  }
  const std::unique_ptr<Blockheader> header = headerOf(record);
  if (!header || header->getHash() != hash) return {};
  return record;
}

std::shared_ptr<Blockheader> Ledger::getHeader(const utils::bytes<32>& hash) const {
  utils::MutexLock lock(ledgerMutex);
  return headerOf(blocks->lookup(hashKey(hash)));
}

bool Ledger::blockExist(const utils::bytes<32>& hash) const {
  utils::MutexLock lock(ledgerMutex);
  return blocks->exists(hashKey(hash));
}

Ledger::Blocks Ledger::getBlock(uint64_t height) const {
  utils::MutexLock lock(ledgerMutex);
  return readListLocked(heightKey(height));
}

Ledger::Blocks Ledger::getBlockByIndex(uint64_t index) const {
  utils::MutexLock lock(ledgerMutex);
  return readListLocked(indexKey(index));
}

Ledger::Headers Ledger::getHeaders(uint64_t height) const {
  utils::MutexLock lock(ledgerMutex);
  return readHeadersLocked(heightKey(height));
}

Ledger::Headers Ledger::getMaxIndexHeaders() const {
  utils::MutexLock lock(ledgerMutex);
  return readHeadersLocked(indexKey(highestIndex));
}

std::vector<utils::h256> Ledger::getHashes(uint64_t height) const {
  utils::MutexLock lock(ledgerMutex);
  std::vector<utils::h256> hashes;
  for (const std::string& hash : readHashesLocked(heightKey(height))) hashes.emplace_back(hash);
  return hashes;
}

Ledger::Blocks Ledger::getHighestBlocks() const {
  utils::MutexLock lock(ledgerMutex);
  return readListLocked(heightKey(highestHeight));
}

Ledger::Blocks Ledger::getMaxIndexBlock() const {
  utils::MutexLock lock(ledgerMutex);
  return readListLocked(indexKey(highestIndex));
}

uint64_t Ledger::ledgerHeight() const {
  utils::MutexLock lock(ledgerMutex);
  return highestHeight;
}

uint64_t Ledger::ledgerIndex() const {
  utils::MutexLock lock(ledgerMutex);
  return highestIndex;
}

}  // namespace core
}  // namespace dev
