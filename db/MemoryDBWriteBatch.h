// The write batch of the in-memory backend (db/MemoryDB.h).
//
// Holds at most one pending record per key: a write (the value) or a
// deletion (no value); the last record of a key wins, so applying the records
// at commit gives the same result as applying every call in recording order.
// Has no lock: one thread fills it and hands it to MemoryDB::commit.
// Not copyable.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>

#include "db/DatabaseFace.h"

namespace dev {
namespace db {

class MemoryDBWriteBatch : public WriteBatchFace {
 public:
  // Pending records by key: a value to store, or nullopt to delete the key.
  using Records = std::unordered_map<std::string, std::optional<std::string>>;

  // Records a write, replacing an earlier record of the key.
  void insert(std::string key, std::string value) override;
  // Records a deletion, replacing an earlier record of the key.
  void kill(std::string key) override;

  // What commit applies.
  const Records& records() const { return pending; }

 private:
  Records pending;
};

}  // namespace db
}  // namespace dev
