/*
 * Keeps items by hash within a byte limit and hands them out to a caller that must report back.
 * take moves items out of the map and marks their hashes in taken; remove clears the mark, while
 * restore puts an item back only if its mark still stands. add, restore and readd all end in
 * insertLocked, which holds pooledBytes to the sum of the entries' sizes.
 */
#include "core/Pool.h"

#include <glog/logging.h>

#include "core/Punish.h"
#include "core/Transaction.h"
#include "core/Vote.h"
#include "core/blockSpace.h"
#include "core/protoWire.h"

namespace dev {
namespace core {

namespace {

// Items appear in log lines by the first hex digits of their hash.
constexpr std::size_t kLoggedHashDigits = 8;

template <class Item>
const char* kindName();
template <>
const char* kindName<Transaction>() {
  return "transaction";
}
template <>
const char* kindName<Vote>() {
  return "vote";
}
template <>
const char* kindName<Punish>() {
  return "punishment";
}

}  // namespace

template <class Item>
Pool<Item>::Pool(const crypto::KeyFace* key, std::size_t byteLimit, SealRecord* record)
    : sealKey(key), sealRecord(record), byteLimit(byteLimit) {}

template <class Item>
bool Pool<Item>::add(const ItemPtr& item) {
  if (!item || !item->wellFormed()) return false;
  // The size is known without hashing: checked before the costly seal.
  const std::size_t bytes = item->encodedSize(true);
  if (!fitsEmptyBlock(bytes)) {
    if (refusedLines.allow(kindName<Item>()))
      LOG(ERROR) << "The " << kindName<Item>() << " #"
                 << item->getHash().toString(false).substr(0, kLoggedHashDigits)
                 << " is too large for any block (" << bytes << " bytes, at most " << maxItemBytes()
                 << "), refused";
    return false;
  }
  // Runs before the mutex is taken, so a slow seal check does not hold up other callers.
  if (!(sealRecord ? sealRecord->verify(*item, sealKey) : item->verifySeal(sealKey))) return false;
  utils::MutexLock lock(poolMutex);
  return insertLocked(item, bytes);
}

template <class Item>
void Pool<Item>::restore(const Items& items) {
  for (const auto& item : items) {
    const std::size_t bytes = item->encodedSize(true);
    utils::MutexLock lock(poolMutex);
    // Not out any more: a block that carries it was accepted meanwhile.
    if (taken.erase(item->getHash()) == 0) continue;
    insertLocked(item, bytes);
  }
}

// Needs no mark in taken, unlike restore, and checks neither seal nor block size, unlike add: the
// caller must pass items already checked.
template <class Item>
void Pool<Item>::readd(const Items& items) {
  for (const auto& item : items) {
    if (!item) continue;
    const std::size_t bytes = item->encodedSize(true);
    utils::MutexLock lock(poolMutex);
    insertLocked(item, bytes);
  }
}

template <class Item>
bool Pool<Item>::insertLocked(const ItemPtr& item, std::size_t bytes) {
  const auto found = map.find(item->getHash());
  const std::size_t replaced = found == map.end() ? 0 : found->second.bytes;
  // A copy with the same hash replaces the pooled one, so the old size comes off first: 900 bytes
  // pooled, 200 replaced by 250, gives 950.
  const std::size_t after = pooledBytes - replaced + bytes;
  if (after > byteLimit) {
    if (refusedLines.allow(kindName<Item>()))
      LOG(ERROR) << "The " << kindName<Item>() << " pool is full (" << pooledBytes << " of "
                 << byteLimit << " bytes), refused " << kindName<Item>() << " #"
                 << item->getHash().toString(false).substr(0, kLoggedHashDigits);
    return false;
  }
  map[item->getHash()] = Entry{item, bytes};
  pooledBytes = after;
  return true;
}

template <class Item>
void Pool<Item>::remove(const utils::bytes<32>& hash) {
  utils::MutexLock lock(poolMutex);
  // Cleared even when the map lacks the item: it may be out with a caller of take, whose later
  // restore must then skip it.
  taken.erase(hash);
  const auto found = map.find(hash);
  if (found == map.end()) return;
  pooledBytes -= found->second.bytes;
  map.erase(found);
}

template <class Item>
typename Pool<Item>::Items Pool<Item>::take(std::size_t maxCount, std::size_t& budget) {
  Items items;
  utils::MutexLock lock(poolMutex);
  for (auto it = map.begin(); it != map.end() && items.size() < maxCount;) {
    // The budget pays for the item as a message field, framing included; pooledBytes counts the
    // item alone.
    const std::size_t cost = wire::messageFieldSize(it->second.bytes);
    if (cost > budget) {
      // Too large for what is left, the item stays pooled and smaller ones may still go: costs 60,
      // 50 and 30 against a budget of 100 take the first and third, leaving 10.
      ++it;
      continue;
    }
    budget -= cost;
    pooledBytes -= it->second.bytes;
    taken.insert(it->first);
    items.push_back(std::move(it->second.item));
    it = map.erase(it);
  }
  return items;
}

template <class Item>
bool Pool<Item>::contains(const utils::bytes<32>& hash) const {
  utils::MutexLock lock(poolMutex);
  return map.count(hash) != 0;
}

template <class Item>
std::size_t Pool<Item>::size() const {
  utils::MutexLock lock(poolMutex);
  return map.size();
}

template <class Item>
std::size_t Pool<Item>::byteSize() const {
  utils::MutexLock lock(poolMutex);
  return pooledBytes;
}

// The member templates are defined here, so other source files can link only against the item
// types instantiated below.
template class Pool<Transaction>;
template class Pool<Vote>;
template class Pool<Punish>;

}  // namespace core
}  // namespace dev
