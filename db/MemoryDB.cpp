/*
 * Every operation works on the one map under its mutex. A batch gathers its records outside that
 * lock; commit checks the batch first, then applies all its records in a single hold.
 */
#include "db/MemoryDB.h"

#include <utility>

#include "db/DatabaseError.h"
#include "db/MemoryDBWriteBatch.h"
#include "exception/Exception.h"

namespace dev {
namespace db {

std::string MemoryDB::lookup(std::string key) const {
  utils::MutexLock lock(mapMutex);
  const auto found = map.find(key);
  // An absent key and a stored empty value give the same result here; only exists tells them
  // apart.
  return found == map.end() ? std::string() : found->second;
}

bool MemoryDB::exists(std::string key) const {
  utils::MutexLock lock(mapMutex);
  return map.count(key) != 0;
}

void MemoryDB::insert(std::string key, std::string value) {
  utils::MutexLock lock(mapMutex);
  map[std::move(key)] = std::move(value);
}

void MemoryDB::kill(std::string key) {
  utils::MutexLock lock(mapMutex);
  map.erase(key);
}

std::unique_ptr<WriteBatchFace> MemoryDB::createWriteBatch() const {
  return std::make_unique<MemoryDBWriteBatch>();
}

void MemoryDB::commit(std::unique_ptr<WriteBatchFace> batch, Durability) {
  commit(std::move(batch));
}

void MemoryDB::commit(std::unique_ptr<WriteBatchFace> batch) {
  if (!batch)
    TESS_THROW(DatabaseError() << dev::exception::errinfo_comment("Cannot commit null batch"));
  // The cast gives null for another backend's batch, which is refused before the map is touched.
  const auto* ours = dynamic_cast<const MemoryDBWriteBatch*>(batch.get());
  if (ours == nullptr) {
    TESS_THROW(DatabaseError() << dev::exception::errinfo_comment(
                   "Invalid batch type passed to MemoryDB::commit"));
  }
  utils::MutexLock lock(mapMutex);
  // The records come in no set order, which is harmless because each key has just one.
  for (const auto& record : ours->records()) {
    if (record.second)
      map[record.first] = *record.second;
    else
      map.erase(record.first);
  }
}

void MemoryDB::forEach(std::function<bool(std::string, std::string)> f) const {
  utils::MutexLock lock(mapMutex);
  for (const auto& pair : map) {
    // A false result from f ends the scan early.
    if (!f(pair.first, pair.second)) break;
  }
}

}  // namespace db
}  // namespace dev
