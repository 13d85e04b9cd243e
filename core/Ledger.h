// Ledger: the node's block store. It writes each accepted block into the
// block database together with its entries in the lists by height and by
// index and the two chain heads, and answers every block lookup. Nothing is
// kept in memory: each lookup reads the database and parses the stored
// bytes; a stored record that does not parse reads as absent (ERROR line).
//
// Key layout of the block database (hex lowercase, no "0x", no leading
// zeros in numbers):
//   "H" + block hash (64 digits)  -> the block's BlockProto, sealed
//   "h" + height                  -> the first hash stored at that height
//                                    (64 digits; a database of an earlier
//                                    version may hold several, concatenated
//                                    in storage order, read as the list's head)
//   "h" + height + "." + position -> each later hash, position counting from
//                                    0 over the whole list in storage order
//   "h" + height + "#"            -> the list's length, once it has a later hash
//   "i" + index ...               -> the same three by index
// A store appends a hash with constant work; old lists are read, not rewritten.
//   "LatestHeight", "LatestIndex" -> the highest stored height and index
//
// The blockchain facade creates it and is its only writer (its block thread
// and proposer thread); every other part reads through it. It checks only
// the parent link below; seals, proposer and round are the facade's.
//
// Threads: any thread may call any operation; each holds the ledger's mutex
// for its whole run. A failed block write logs two ERROR lines and ends the
// process with status 255. Neither copyable nor movable.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/Block.h"
#include "db/DBFactory.h"
#include "db/DatabaseFace.h"
#include "utils/Mutex.h"
#include "utils/bytes.h"

namespace dev {
namespace core {

class Ledger {
 public:
  using Blocks = std::vector<std::shared_ptr<Block>>;
  using Headers = std::vector<std::shared_ptr<Blockheader>>;

  // Takes the opened factory over and reads the heads. A database whose
  // heads are set but which lacks this genesis block belongs to another
  // chain: FATAL "The database is already used by another chain". An empty
  // database receives the genesis block (no log line).
  Ledger(const std::shared_ptr<Block>& genesis, std::unique_ptr<db::DBFactory> factory);
  // The same on a database the caller built (tests, tools).
  Ledger(const std::shared_ptr<Block>& genesis, std::unique_ptr<db::DatabaseFace> database);
  Ledger(const Ledger&) = delete;
  Ledger& operator=(const Ledger&) = delete;

  // Stores the block in one batch: true when it is stored (now or before).
  // False, nothing written and nothing logged, when (unless its height is
  // 1) its parent is not stored, its height is below the parent's, its
  // index is not the parent's plus one or its timestamp is not later than
  // the parent's. A failed commit ends the process (status 255). Logs
  // "<label> 🔗 storage new block" and the block's info for heights above 1.
  // With Synced the write is on stable storage before any reader sees the
  // block (the node's own blocks, which it announces only once stored).
  bool storageNewBlock(const std::shared_ptr<Block>& block,
                       db::Durability durability = db::Durability::Buffered) EXCLUDES(ledgerMutex);

  // The block stored under that hash; none when absent or unreadable.
  std::shared_ptr<Block> getBlock(const utils::bytes<32>& hash) const EXCLUDES(ledgerMutex);
  // The record stored under that hash, the block's sealed form as peers
  // are sent it, its items unread; empty when absent or when its header
  // does not read as the header of that hash.
  std::string getBlockRecord(const utils::bytes<32>& hash) const EXCLUDES(ledgerMutex);
  // The header of the block stored under that hash, its items unread; none
  // when absent or unreadable.
  std::shared_ptr<Blockheader> getHeader(const utils::bytes<32>& hash) const EXCLUDES(ledgerMutex);
  // Whether a record is stored under that hash: one key lookup, the record
  // is neither parsed nor checked (getBlock reads it).
  bool blockExist(const utils::bytes<32>& hash) const EXCLUDES(ledgerMutex);
  // Every block stored at that height / with that index, in storage order;
  // a listed hash whose record is missing or unreadable gives a null entry.
  Blocks getBlock(uint64_t height) const EXCLUDES(ledgerMutex);
  Blocks getBlockByIndex(uint64_t index) const EXCLUDES(ledgerMutex);
  // The headers alone of the blocks at that height / at the highest index,
  // their items unread (unreadable ones left out): what the consensus loop
  // asks at each slot and each stored block.
  Headers getHeaders(uint64_t height) const EXCLUDES(ledgerMutex);
  Headers getMaxIndexHeaders() const EXCLUDES(ledgerMutex);
  // The hashes of the blocks stored at that height, in storage order: the
  // short list alone is read, no block record (whether a height holds
  // rivals, whether a block is stored where it says).
  std::vector<utils::h256> getHashes(uint64_t height) const EXCLUDES(ledgerMutex);
  // getBlock of the highest height; getBlockByIndex of the highest index.
  Blocks getHighestBlocks() const EXCLUDES(ledgerMutex);
  Blocks getMaxIndexBlock() const EXCLUDES(ledgerMutex);
  // The highest stored height and index (1 once the genesis is stored).
  uint64_t ledgerHeight() const EXCLUDES(ledgerMutex);
  uint64_t ledgerIndex() const EXCLUDES(ledgerMutex);

  // The number at the start of the storage log line (the node's TCP port).
  void setLabel(uint16_t value) { label.store(value); }

 private:
  Ledger(const std::shared_ptr<Block>& genesis, std::unique_ptr<db::DBFactory> factory,
         std::unique_ptr<db::DatabaseFace> database);

  std::shared_ptr<Block> readBlockLocked(const utils::bytes<32>& hash) const REQUIRES(ledgerMutex);
  uint64_t listLengthLocked(const std::string& key, const std::string& head) const
      REQUIRES(ledgerMutex);
  std::vector<std::string> readHashesLocked(const std::string& key) const REQUIRES(ledgerMutex);
  void appendLocked(db::WriteBatchFace& batch, const std::string& key,
                    const std::string& hashHex) const REQUIRES(ledgerMutex);
  Blocks readListLocked(const std::string& key) const REQUIRES(ledgerMutex);
  Headers readHeadersLocked(const std::string& key) const REQUIRES(ledgerMutex);
  bool storeLocked(const std::shared_ptr<Block>& block, db::Durability durability)
      REQUIRES(ledgerMutex);
  bool parentLinkHoldsLocked(const Block& block) const REQUIRES(ledgerMutex);

  std::atomic<uint16_t> label{0};
  // Taken under the facade's acceptance lock and the item index's lock, an
  // order between objects, which the analysis does not check; only the
  // database's own locks are taken under it.
  mutable utils::Mutex ledgerMutex;
  uint64_t highestHeight GUARDED_BY(ledgerMutex) = 0;
  uint64_t highestIndex GUARDED_BY(ledgerMutex) = 0;
  const std::unique_ptr<db::DBFactory> factory;         // owns `blocks` when set
  const std::unique_ptr<db::DatabaseFace> ownDatabase;  // or this does
  db::DatabaseFace* const blocks PT_GUARDED_BY(ledgerMutex);
};

}  // namespace core
}  // namespace dev
