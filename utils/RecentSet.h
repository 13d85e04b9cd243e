// RecentSet: a bounded set of fixed-size byte keys that forgets its oldest
// key when a new one would pass the bound. For records that only save work
// when they hold a key (seals verified, blocks refused), so forgetting one
// costs a repeated check and never a wrong answer.
//
// The keys must begin with a SHA-256 output (or other bytes that no sender
// can choose cheaply): the bucket hash is their first eight bytes.
//
// Threads: any thread may call any operation; the set's mutex is held only
// for the one lookup or insertion. Neither copyable nor movable.
#pragma once

#include <cstddef>
#include <cstring>
#include <deque>
#include <unordered_set>

#include "utils/Mutex.h"
#include "utils/bytes.h"

namespace dev {
namespace utils {

template <std::size_t N>
class RecentSet {
  static_assert(N >= sizeof(std::size_t), "the bucket hash reads the first bytes");

 public:
  using Key = bytes<N>;

  // Holds at most `capacity` keys (at least one).
  explicit RecentSet(std::size_t capacity) : capacity(capacity == 0 ? 1 : capacity) {}
  RecentSet(const RecentSet&) = delete;
  RecentSet& operator=(const RecentSet&) = delete;

  // Whether the key is held.
  bool contains(const Key& key) const EXCLUDES(setMutex) {
    MutexLock lock(setMutex);
    return keys.count(key) != 0;
  }
  // Adds the key (nothing when it is held), forgetting the oldest key when
  // the set is full.
  void insert(const Key& key) EXCLUDES(setMutex) {
    MutexLock lock(setMutex);
    if (!keys.insert(key).second) return;
    order.push_back(key);
    if (order.size() <= capacity) return;
    keys.erase(order.front());
    order.pop_front();
  }
  // The number of keys held.
  std::size_t size() const EXCLUDES(setMutex) {
    MutexLock lock(setMutex);
    return keys.size();
  }

 private:
  struct FirstBytes {
    std::size_t operator()(const Key& key) const {
      std::size_t value;
      std::memcpy(&value, key.data(), sizeof value);
      return value;
    }
  };

  const std::size_t capacity;
  // Held alone: no other lock is taken under it.
  mutable Mutex setMutex;
  std::unordered_set<Key, FirstBytes> keys GUARDED_BY(setMutex);
  // The held keys, oldest first: each key once.
  std::deque<Key> order GUARDED_BY(setMutex);
};

}  // namespace utils
}  // namespace dev
