// The on-disk backend: one LevelDB database in one directory.
//
// Built by the factory (db/DBFactory.h) for the block and extras databases
// when the kind is LevelDB. Every failure LevelDB reports is thrown as a
// DatabaseError carrying LevelDB's status code and text (and, for a failed
// open, the directory). Only one process can hold a directory open.
//
// Threads: adds no lock; LevelDB accepts concurrent reads, writes and batch
// writes. Neither copyable nor movable.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/filesystem/path.hpp>
#include <leveldb/options.h>

#include "db/DatabaseFace.h"

namespace leveldb {
class DB;
}

namespace dev {
namespace db {

class LevelDB : public DatabaseFace {
 public:
  // LevelDB's read defaults (no checksum check, fill the cache, no snapshot).
  static leveldb::ReadOptions defaultReadOptions();
  // LevelDB's write default: not synchronous.
  static leveldb::WriteOptions defaultWriteOptions();
  // LevelDB's defaults, creating a missing database, with a table cache
  // sized from the descriptor limit (see LevelDB.cpp).
  static leveldb::Options defaultDBOptions();

  // The table cache (max_open_files) of each database, sized from the
  // process's descriptor limit: a long chain's hash-keyed reads land on any
  // table, and a cache smaller than the table count opens and closes a file
  // for most reads. kReservedDescriptors stay for sockets (peers and up to
  // 1024 JSON-RPC connections), logs and the other files of the process;
  // the rest is shared by the node's kDatabasesPerNode databases (blocks,
  // extras, rounds). Below kMinTableFiles a cache helps little; above
  // kMaxTableFiles the open tables' index blocks cost more memory than the
  // reads they save.
  static constexpr uint64_t kReservedDescriptors = 2048;
  static constexpr uint64_t kDatabasesPerNode = 3;
  static constexpr int kMinTableFiles = 64;
  static constexpr int kMaxTableFiles = 16384;
  static int tableFilesFor(uint64_t descriptorLimit);
  // tableFilesFor the current soft limit.
  static int tableFiles();

  // Makes sure the directory exists and opens the database in it;
  // DatabaseError (status code, text, tag_path = path) when it cannot.
  LevelDB(const boost::filesystem::path& path, leveldb::ReadOptions readOptions,
          leveldb::WriteOptions writeOptions, leveldb::Options dbOptions);
  ~LevelDB() override;

  // Read failures other than "not found" throw DatabaseError.
  std::string lookup(std::string key) const override;
  // Reads the whole value; read failures other than "not found" throw.
  bool exists(std::string key) const override;
  // A failed write throws DatabaseError.
  void insert(std::string key, std::string value) override;
  // A failed deletion throws DatabaseError.
  void kill(std::string key) override;
  // A batch whose insert and kill apply in recording order at commit.
  std::unique_ptr<WriteBatchFace> createWriteBatch() const override;
  // One atomic LevelDB write; misuse or a failed write throws DatabaseError.
  void commit(std::unique_ptr<WriteBatchFace> batch) override;
  // With Synced, the write's log record is synced (fdatasync) before it
  // applies, and with it every earlier write in that log.
  void commit(std::unique_ptr<WriteBatchFace> batch, Durability durability) override;
  // Keys in ascending byte order; a read error met by the scan (or a missing
  // iterator) throws DatabaseError after the pairs read so far.
  void forEach(std::function<bool(std::string, std::string)> f) const override;

 private:
  const leveldb::ReadOptions readOptions;
  const leveldb::WriteOptions writeOptions;
  // writeOptions with `sync` set.
  const leveldb::WriteOptions syncedWriteOptions;
  std::unique_ptr<leveldb::DB> db;
};

}  // namespace db
}  // namespace dev
