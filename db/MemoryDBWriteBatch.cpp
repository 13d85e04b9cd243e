/*
 * Each call overwrites the key's slot: insert then kill of one key leaves a single nullopt.
 */
#include "db/MemoryDBWriteBatch.h"

#include <utility>

namespace dev {
namespace db {

void MemoryDBWriteBatch::insert(std::string key, std::string value) {
  pending[std::move(key)] = std::move(value);
}

void MemoryDBWriteBatch::kill(std::string key) {
  pending[std::move(key)] = std::nullopt;
}

}  // namespace db
}  // namespace dev
