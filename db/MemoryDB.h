// The volatile backend: a hash map guarded by a mutex; nothing reaches disk.
//
// Built by the factory (db/DBFactory.h) for the block and extras databases
// when the kind is "memorydb"; every start of the process begins empty. Only
// commit misuse throws (DatabaseError).
//
// Threads: any thread may call any operation; each operation (a whole commit
// and a whole forEach scan included) is one step for the other threads. The
// callback of forEach runs under the lock and must not use the same database.
// Neither copyable nor movable.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "db/DatabaseFace.h"
#include "utils/Mutex.h"

namespace dev {
namespace db {

class MemoryDB : public DatabaseFace {
 public:
  MemoryDB() = default;

  // The stored value; the empty text when absent.
  std::string lookup(std::string key) const override;
  // Whether the key is in the map.
  bool exists(std::string key) const override;
  // Stores the value, replacing an earlier one.
  void insert(std::string key, std::string value) override;
  // Removes the key when present.
  void kill(std::string key) override;
  // A new, empty MemoryDBWriteBatch.
  std::unique_ptr<WriteBatchFace> createWriteBatch() const override;
  // Applies the batch's writes and deletions in one step; a null batch or a
  // batch of another backend throws DatabaseError and changes nothing.
  void commit(std::unique_ptr<WriteBatchFace> batch) override;
  // Nothing reaches disk: the same as commit for either durability.
  void commit(std::unique_ptr<WriteBatchFace> batch, Durability durability) override;
  // Walks the pairs in the map's own (unsorted) order.
  void forEach(std::function<bool(std::string, std::string)> f) const override;

 private:
  // Held for each whole operation, a forEach callback included.
  mutable utils::Mutex mapMutex;
  std::unordered_map<std::string, std::string> map GUARDED_BY(mapMutex);
};

}  // namespace db
}  // namespace dev
