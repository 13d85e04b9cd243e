// The key-value database interface and its write batches.
//
// Keys and values are arbitrary byte strings. The ledger stores blocks
// through DatabaseFace; the factory decides which backend (LevelDB on disk,
// MemoryDB in memory) stands behind it. Every failure is a thrown
// DatabaseError (db/DatabaseError.h), and an unknown database kind an
// InvalidDatabaseKind; there are no error results and nothing here catches
// them. Their catchers are the ledger's block write, a JSON-RPC method call
// and start-up (exception/Exception.h).
//
// Threads: a database may be used from several threads at once; a batch is
// filled by one thread and handed to commit. Neither is copyable.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace dev {
namespace db {

// How far a commit goes before it returns: into the database (readers see
// it, a killed process keeps it, a power cut may lose it), or also onto
// stable storage (a power cut keeps it).
enum class Durability { Buffered, Synced };

// Changes recorded for one atomic commit; nothing reaches the database
// before DatabaseFace::commit. Destroying an uncommitted batch discards it.
class WriteBatchFace {
 public:
  WriteBatchFace() = default;
  WriteBatchFace(const WriteBatchFace&) = delete;
  WriteBatchFace& operator=(const WriteBatchFace&) = delete;
  virtual ~WriteBatchFace() = default;

  // Records a write of value under key; a later record of the key wins.
  virtual void insert(std::string key, std::string value) = 0;
  // Records a deletion of key; a later record of the key wins.
  virtual void kill(std::string key) = 0;
};

class DatabaseFace {
 public:
  DatabaseFace() = default;
  DatabaseFace(const DatabaseFace&) = delete;
  DatabaseFace& operator=(const DatabaseFace&) = delete;
  // Closes the database.
  virtual ~DatabaseFace() = default;

  // The stored value; the empty text when the key is absent (see exists).
  virtual std::string lookup(std::string key) const = 0;
  // Whether the key is stored.
  virtual bool exists(std::string key) const = 0;
  // Stores value under key, replacing any earlier value.
  virtual void insert(std::string key, std::string value) = 0;
  // Removes key; removing an absent key is no error.
  virtual void kill(std::string key) = 0;
  // A new, empty batch of this backend's own kind.
  virtual std::unique_ptr<WriteBatchFace> createWriteBatch() const = 0;
  // Applies all of the batch's records at once (readers see none or all) and
  // destroys it. A null batch or one of another backend: DatabaseError.
  virtual void commit(std::unique_ptr<WriteBatchFace> batch) = 0;
  // The same, and with Synced it returns only once the records are on
  // stable storage; readers see them only then. A backend without storage
  // commits alike for both.
  virtual void commit(std::unique_ptr<WriteBatchFace> batch, Durability durability) = 0;
  // Calls f(key, value) for the stored pairs, one after the other, and stops
  // after the first call that returns false.
  virtual void forEach(std::function<bool(std::string, std::string)> f) const = 0;
};

}  // namespace db
}  // namespace dev
